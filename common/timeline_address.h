#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The port of the stand-in timeline service, and so of the tool's timeline address unless it is
// built or started with another.
constexpr quint16 default_timeline_port = 47601;

// Where the tool reads its pages unless told otherwise: the stand-in service on loopback.
inline QString default_timeline_base()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(default_timeline_port);
}

// The one reading of an address a program is told to send its requests to (the tool's timeline
// address, the service's upstream addresses): an http or https address with a host, and without a
// query or a fragment, which the paths appended to it would break. Returns it without a trailing
// slash, ready for a path to be appended, or nothing when it is no such address.
inline std::optional<QString> http_base(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || !url.query().isEmpty() ||
        !url.fragment().isEmpty())
        return std::nullopt;
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}
