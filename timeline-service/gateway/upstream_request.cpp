#include "timeline-service/gateway/upstream_request.h"

#include <QSslConfiguration>

QNetworkRequest upstream_request(const QUrl& url, const QHostAddress& address, const LiveSettings& settings)
{
    QUrl target = url;
    QNetworkRequest request;
    if (!address.isNull()) {
        // The name stays the name for the Host header and for TLS (SNI, the certificate's name).
        target.setHost(address.toString());
        request.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toUtf8());
        request.setPeerVerifyName(url.host());
    }
    request.setUrl(target);
    request.setTransferTimeout(settings.upstream_timeout_ms);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    // Unpacked answers only: what is read is then what came, bounded as it comes, and no compressed
    // answer can unpack to far more than it is.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("twitts-timeline-service/3.0"));
    if (!settings.ca_certificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(settings.ca_certificates);
        request.setSslConfiguration(tls);
    }
    return request;
}
