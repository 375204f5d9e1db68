#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// The SHA-256 of a stream, fed piece by piece. A media file is hashed as it arrives, so the digest
// sets the pace of a download on a fast link: this one runs on OpenSSL, which uses the processor's
// SHA instructions (about ten times QCryptographicHash's speed here).
class ContentHash
{
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added, 32 bytes; the hash starts over afterwards.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
