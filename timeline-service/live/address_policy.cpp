#include "timeline-service/live/address_policy.h"

namespace {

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
