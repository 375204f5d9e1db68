/*
 * Sends one GET and waits for its end in a local event loop, so a server living in the same thread
 * can answer meanwhile.
 */
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <memory>

// One plain HTTP GET, as a test asks a loopback server and reads its answer.
struct Answer
{
    // Stays 0 when no HTTP answer came, for example when the connection was refused.
    int status = 0;
    QByteArray body;
    QByteArray type;
    QByteArray retry_after;

    QString first_line() const { return QString::fromUtf8(body).section(QLatin1Char('\n'), 0, 0); }
};

inline Answer http_get(const QString& url)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A quit() before exec() would be lost, so an already finished reply must not enter the loop.
    if (!reply->isFinished())
        loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type"), reply->rawHeader("Retry-After")};
}
