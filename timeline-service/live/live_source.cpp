#include "timeline-service/live/live_source.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

constexpr qint64 longest_rate_wait_ms = 15 * 60 * 1000;

bool public_address(QHostAddress address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const QHostAddress v4(address.toIPv4Address(&mapped));
        if (mapped)
            address = v4;
    }
    bool private_use = false;
    for (const char* subnet : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "0.0.0.0/8"})
        private_use = private_use || address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
    return !(address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
             address.isNull() || private_use || address == QHostAddress::AnyIPv6);
}

} // namespace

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
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

QString LiveSource::host() const
{
    return host_of(next_call());
}

RateBudget read_rate_budget(const LiveAnswer& answer)
{
    RateBudget budget;
    bool ok = false;
    QByteArray remaining = answer.header("X-RateLimit-Remaining");
    if (remaining.isEmpty())
        remaining = answer.header("RateLimit-Remaining");
    const qint64 left = remaining.toLongLong(&ok);
    if (ok && left >= 0)
        budget.remaining = left;

    const QByteArray mastodon_reset = answer.header("X-RateLimit-Reset");
    if (!mastodon_reset.isEmpty()) {
        const QDateTime reset = iso_utc(QString::fromLatin1(mastodon_reset));
        if (reset.isValid())
            budget.reset_ms = reset.toMSecsSinceEpoch();
    }
    const QByteArray bluesky_reset = answer.header("RateLimit-Reset");
    if (budget.reset_ms < 0 && !bluesky_reset.isEmpty()) {
        const qint64 seconds = bluesky_reset.toLongLong(&ok);
        if (ok && seconds > 0 && seconds < qint64(1) << 40)
            budget.reset_ms = seconds * 1000;
    }
    return budget;
}

qint64 rate_limit_wait_ms(const LiveAnswer& answer, qint64 now_ms)
{
    qint64 wait = -1;
    const QByteArray retry_after = answer.header("Retry-After");
    if (!retry_after.isEmpty()) {
        bool ok = false;
        const qint64 seconds = retry_after.toLongLong(&ok);
        if (ok && seconds >= 0 && seconds <= longest_rate_wait_ms / 1000) {
            wait = seconds * 1000;
        } else if (!ok) {
            // The other form is an HTTP date (RFC 9110): "Wed, 16 Dec 2026 10:15:00 GMT".
            QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(retry_after).section(QLatin1Char(' '), 0, 4),
                                                     QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
            if (date.isValid()) {
                date.setTimeSpec(Qt::UTC);
                wait = date.toMSecsSinceEpoch() - now_ms;
            }
        } else if (seconds > 0) {
            wait = longest_rate_wait_ms;
        }
    }
    if (wait < 0) {
        const RateBudget budget = read_rate_budget(answer);
        if (budget.reset_ms > 0)
            wait = std::max<qint64>(0, budget.reset_ms - now_ms);
    }
    if (wait < 0)
        wait = 60 * 1000;
    return std::clamp<qint64>(wait, 250, longest_rate_wait_ms);
}

qint64 budget_spacing_ms(const RateBudget& budget, qint64 now_ms)
{
    if (budget.remaining < 0 || budget.reset_ms < 0)
        return 0;
    const qint64 window = std::clamp<qint64>(budget.reset_ms - now_ms, 0, longest_rate_wait_ms);
    if (budget.remaining == 0)
        return window;
    // One call is kept back for the page the tool may ask for again.
    return window / std::max<qint64>(1, budget.remaining - 1);
}

QString address_refusal(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("%1 is not an address").arg(url.toString().left(200));
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("%1 is not an https address").arg(url.toDisplayString().left(200));
    // A name (localhost too) is judged by the addresses it resolves to, when it is called.
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    if (!address.isNull() && !public_address(address))
        return QStringLiteral("%1 is a loopback, link-local or private address").arg(host);
    return QString();
}

QString resolved_refusal(const QString& host, const QList<QHostAddress>& addresses)
{
    if (addresses.isEmpty())
        return QStringLiteral("%1 resolves to no address").arg(host);
    for (const QHostAddress& address : addresses) {
        if (!public_address(address))
            return QStringLiteral("%1 resolves to %2, a loopback, link-local or private address")
                .arg(host, address.toString());
    }
    return QString();
}

QString error_words(const QByteArray& body)
{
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
