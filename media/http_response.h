#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The head of an HTTP/1.1 answer: what a download needs of it.
struct HttpResponseHead
{
    int status = 0;
    qint64 length = -1; // Content-Length, -1 when not given or when the body comes in chunks
    bool chunked = false;
    QByteArray location;    // Location, as sent
    QByteArray retry_after; // Retry-After, as sent
};

// Reads one HTTP/1.1 answer from its bytes as they arrive, in pieces of any size: the status line
// and headers, then the body, cut at Content-Length or decoded from its chunks. A pure function of
// the bytes, with no socket: what to do with the head and the body is the caller's. Once it has
// said Broken or End, it takes nothing more.
class HttpResponseReader
{
public:
    enum Step
    {
        More,   // the head is not whole yet: more bytes are needed
        Head,   // the head is whole (head()); read again, with no bytes or more, for the body
        Body,   // body bytes appended (maybe none); more are to come
        End,    // the body is whole: the bytes appended last end it
        Broken, // the bytes cannot be read as an answer: error() says why
    };

    // A head larger than this is refused rather than held.
    static constexpr qsizetype max_head_bytes = 64 * 1024;

    // Takes the next bytes of the answer; appends to `body` the body's bytes among them.
    Step read(QByteArrayView bytes, QByteArray& body);
    // The connection closed: End when the body ends with it (no length, no chunks), Broken when the
    // answer was cut.
    Step close();

    const HttpResponseHead& head() const { return m_head; }
    bool head_read() const { return m_head_read; }
    // The body's bytes handed out so far.
    qint64 body_bytes() const { return m_received; }
    const QString& error() const { return m_error; }

private:
    Step read_head();
    Step read_body(QByteArrayView bytes, QByteArray& body);
    Step read_chunks(QByteArray& body);
    Step broken(const QString& why);

    QByteArray m_buffer; // bytes taken and not yet read
    HttpResponseHead m_head;
    bool m_head_read = false;
    qint64 m_chunk_left = -1; // -1: a chunk's size line is next
    qint64 m_received = 0;
    bool m_over = false;
    QString m_error;
};
