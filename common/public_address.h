#pragma once

// Needs Qt Network (QHostAddress): for the programs that connect to addresses learned from outside.
#include <QHostAddress>
#include <QString>

// Why a connection to `address` is refused when only public addresses may be reached, or an empty
// text when it is public: loopback, link-local, private (RFC 1918, unique local IPv6), shared
// (100.64/10), "this network" (0/8), multicast, broadcast and the unspecified address are refused,
// IPv4 also when written as an IPv6 mapped address. The rule is applied to the address actually
// connected to, after the name was resolved, never to how a host name is spelled.
inline QString non_public_reason(QHostAddress address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const QHostAddress v4(address.toIPv4Address(&mapped));
        if (mapped)
            address = v4;
    }
    if (address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return QStringLiteral("the unspecified address");
    if (address.isLoopback())
        return QStringLiteral("a loopback address");
    if (address.isLinkLocal())
        return QStringLiteral("a link-local address");
    if (address.isMulticast() || address.isBroadcast())
        return QStringLiteral("a multicast or broadcast address");
    bool private_use = address.isSiteLocal() || address.isUniqueLocalUnicast();
    for (const char* subnet : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "0.0.0.0/8"})
        private_use = private_use || address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
    if (private_use)
        return QStringLiteral("a private address");
    return QString();
}
