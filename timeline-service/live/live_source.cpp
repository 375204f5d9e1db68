/*
 * Helpers for reading upstream answers and addresses: headers, the host calls are paced by, and
 * the error text built from a failed answer's body.
 */
#include "timeline-service/live/live_source.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

QByteArray LiveAnswer::header(const QByteArray& name) const
{
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second.trimmed();
    }
    return QByteArray();
}

QString host_of(const QUrl& url)
{
    // port() is -1 when the address names none, so a default port written out and one left out
    // give different strings.
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

QString LiveSource::host() const
{
    return host_of(next_call());
}

QString trimmed_base(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString error_words(const QByteArray& body)
{
    // A longer body is cut, which as a rule leaves JSON that does not parse; the object is then
    // empty and no words come back.
    const QJsonObject object = QJsonDocument::fromJson(body.left(4096)).object();
    QStringList parts;
    for (const char* key : {"error", "message"}) {
        const QString value = object.value(QLatin1String(key)).toString().left(200);
        if (!value.isEmpty())
            parts << value;
    }
    return parts.join(QStringLiteral(": "));
}

QString upstream_failed(const QString& host, int status, const QByteArray& body)
{
    const QString words = error_words(body);
    return QStringLiteral("%1 answered HTTP %2%3; it may be down or busy, try again later.")
        .arg(host, QString::number(status), words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words));
}
