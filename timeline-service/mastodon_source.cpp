#include "mastodon_source.h"

#include "account_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The named entities a sanitised status can hold; numeric references cover the rest.
QString entity(QStringView name)
{
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QString(QChar(0xA0))},
    };
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'))
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString();
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    return named.value(name.toString());
}

QString decode_entities(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i + 1);
            if (end > i + 1 && end - i <= 12) {
                const QString decoded = entity(QStringView(text).mid(i + 1, end - i - 1));
                if (!decoded.isEmpty()) {
                    out += decoded;
                    i = end;
                    continue;
                }
            }
        }
        out += text.at(i);
    }
    return out;
}

} // namespace

QString mastodon_text(const QString& html)
{
    QString out;
    QString run; // text since the last tag, decoded when the tag comes
    bool broke = false;
    auto flush = [&] {
        if (!run.isEmpty()) {
            out += decode_entities(run);
            run.clear();
            broke = false;
        }
    };
    for (qsizetype i = 0; i < html.size(); ++i) {
        // A '<' that opens no tag is text (a sanitised status escapes it, but nothing here relies on that).
        const bool opens_tag =
            html.at(i) == QLatin1Char('<') && i + 1 < html.size() &&
            (html.at(i + 1).isLetter() || html.at(i + 1) == QLatin1Char('/') || html.at(i + 1) == QLatin1Char('!'));
        if (!opens_tag) {
            run += html.at(i);
            continue;
        }
        const qsizetype close = html.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0) {
            run += html.mid(i);
            break;
        }
        flush();
        const QString tag = html.mid(i + 1, close - i - 1).trimmed().toLower();
        const bool closing = tag.startsWith(QLatin1Char('/'));
        static const QRegularExpression name_end(QStringLiteral("[\\s/]"));
        const QString name = tag.mid(closing ? 1 : 0).section(name_end, 0, 0);
        // A run of breaks and paragraph ends is one line break, as Mastodon's own plain text has it.
        if ((name == QLatin1String("br") || (closing && name == QLatin1String("p"))) && !broke) {
            out += QLatin1Char('\n');
            broke = true;
        }
        i = close;
    }
    flush();
    while (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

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
        if (id.isEmpty() || guid.isEmpty()) {
            *error = QStringLiteral("a post without \"id\" or \"uri\"");
            return false;
        }
        *last_id = id;
        const QJsonObject reblog = status.value(QLatin1String("reblog")).toObject();
        if (!reblog.isEmpty() && !reposts)
            continue;
        const QJsonObject& shown = reblog.isEmpty() ? status : reblog;
        QString text = mastodon_text(shown.value(QLatin1String("content")).toString());
        const QString warning = shown.value(QLatin1String("spoiler_text")).toString();
        if (!warning.isEmpty())
            text = warning + QLatin1Char('\n') + text;
        items->append(LiveItem{guid, iso_utc(status.value(QLatin1String("created_at")).toString()), text, guid});
    }
    return true;
}

QString mastodon_next_max_id(const QByteArray& link_header)
{
    // <https://host/api/v1/accounts/1/statuses?limit=40&max_id=X>; rel="next", <...>; rel="prev"
    static const QRegularExpression link(QStringLiteral("<([^>]*)>\\s*;([^,<]*)"));
    auto it = link.globalMatch(QString::fromLatin1(link_header));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        static const QRegularExpression next_rel(QStringLiteral("rel\\s*=\\s*\"?next\"?"));
        if (m.captured(2).contains(next_rel))
            return QUrlQuery(QUrl(m.captured(1)).query()).queryItemValue(QStringLiteral("max_id"), QUrl::FullyDecoded);
    }
    return QString();
}
