/*
 * Turns the body of a Mastodon statuses answer into LiveItem records and finds in its Link header
 * where the next page starts. The two functions share no state. The reader hands back items, last
 * id and error text through pointers that it writes without checking, so each must be valid; the
 * header function returns an empty string when it finds no next page.
 */
#include "mastodon_source.h"

#include "account_data.h"
#include "mastodon_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

bool read_mastodon_statuses(const QByteArray& body, bool reposts, QList<LiveItem>* items, QString* last_id,
                            QString* error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                               : QStringLiteral("not a list of posts");
        return false;
    }
    const QJsonArray statuses = doc.array();
    for (const QJsonValue& value : statuses) {
        const QJsonObject status = value.toObject();
        const QString id = id_text(status.value(QLatin1String("id")));
        QString guid = status.value(QLatin1String("url")).toString();
        if (guid.isEmpty())
            guid = status.value(QLatin1String("uri")).toString();
        // Items appended before a bad status stay in the list when this returns false.
        if (id.isEmpty() || guid.isEmpty()) {
            *error = QStringLiteral("a post without \"id\" or \"uri\"");
            return false;
        }
        *last_id = id;
        // last_id is set by now, so a page of nothing but boosts still moves on although it adds
        // no item.
        const QJsonObject reblog = status.value(QLatin1String("reblog")).toObject();
        if (!reblog.isEmpty() && !reposts)
            continue;
        // A boost takes text and media from the boosted post, but its guid and date from the boost
        // itself.
        const QJsonObject& shown = reblog.isEmpty() ? status : reblog;
        LiveItem item{guid, iso_utc(status.value(QLatin1String("created_at")).toString()), QString(), guid, {}};
        item.text = mastodon_status_text(shown, &item.media);
        items->append(item);
    }
    return true;
}

QString mastodon_next_max_id(const QByteArray& link_header)
{
    // <https://host/api/v1/accounts/1/statuses?limit=40&max_id=X>; rel="next", <...>; rel="prev"
    static const QRegularExpression link(QStringLiteral("<([^>]*)>\\s*;([^,<]*)"));
    // Group 1 is the address, group 2 its parameters up to the next comma.
    auto it = link.globalMatch(QString::fromLatin1(link_header));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        static const QRegularExpression next_rel(QStringLiteral("rel\\s*=\\s*\"?next\"?"));
        if (m.captured(2).contains(next_rel))
            return QUrlQuery(QUrl(m.captured(1)).query()).queryItemValue(QStringLiteral("max_id"), QUrl::FullyDecoded);
    }
    return QString();
}
