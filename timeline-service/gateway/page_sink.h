#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Where the gateway writes the answer to one page request. The server implements it over the
// request's connection, so that the gateway knows pages and not HTTP's machinery.
class PageSink
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    virtual ~PageSink() = default;
    // Whether the peer is still there to be answered.
    virtual bool open() const = 0;
    // One whole answer with its length.
    virtual void answer(int status, const QByteArray& type, const QByteArray& body, const Headers& headers = {}) = 0;
    // An answer sent in parts as they become ready, so that the peer sees bytes coming while the
    // rest is still being made: begun once, written any number of times, finished once. An answer
    // not finished when the connection goes is a cut answer to the peer, never a whole one.
    virtual void begin_parts(int status, const QByteArray& type) = 0;
    virtual void write_part(const QByteArray& part) = 0;
    virtual void finish_parts() = 0;
};
