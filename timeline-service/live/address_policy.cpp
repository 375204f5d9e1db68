#include "timeline-service/live/address_policy.h"

#include "common/public_address.h"

namespace {

// The same rule as the media downloads': one list of what is not public, in common/.
bool public_address(const QHostAddress& address)
{
    return non_public_reason(address).isEmpty();
}

} // namespace

Read<QUrl> address_to_follow(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return ReadError{QStringLiteral("%1 is not an address").arg(url.toString().left(200))};
    if (url.scheme() != QLatin1String("https"))
        return ReadError{QStringLiteral("%1 is not an https address").arg(url.toDisplayString().left(200))};
    // A name (localhost too) is judged by the addresses it resolves to, when it is called.
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    if (!address.isNull() && !public_address(address))
        return ReadError{QStringLiteral("%1 is a loopback, link-local or private address").arg(host)};
    return url;
}

Read<QHostAddress> address_to_connect(const QString& host, const QList<QHostAddress>& addresses)
{
    if (addresses.isEmpty())
        return ReadError{QStringLiteral("%1 resolves to no address").arg(host)};
    for (const QHostAddress& address : addresses) {
        if (!public_address(address))
            return ReadError{QStringLiteral("%1 resolves to %2, a loopback, link-local or private address")
                                 .arg(host, address.toString())};
    }
    return addresses.first();
}
