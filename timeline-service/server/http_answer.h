#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

class QHttpServerResponder;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One whole HTTP answer with its length.
void write_answer(QHttpServerResponder& responder, int status, const QByteArray& type, const QByteArray& body,
                  const HttpHeaders& headers = {});

// An answer sent in parts as they become ready (chunked), so that the peer sees bytes coming
// while the rest is still being made. An answer not finished when the connection goes is a cut
// answer to the peer, never a whole one.
class StreamedAnswer
{
public:
    StreamedAnswer(std::shared_ptr<QHttpServerResponder> responder, int status, const QByteArray& type,
                   const HttpHeaders& headers = {});
    void write(const QByteArray& part);
    void finish();
    bool finished() const { return m_finished; }

private:
    std::shared_ptr<QHttpServerResponder> m_responder;
    bool m_finished = false;
};
