#include "timeline-service/live/live_text.h"

#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

QString media_line(const LiveMedia& media)
{
    static const QString symbols[] = {QStringLiteral("🖼"), QStringLiteral("🎞"), QStringLiteral("🔊"),
                                      QStringLiteral("📎")};
    const QString alt = media.alt.simplified();
    QString line = symbols[media.kind] + QLatin1Char(' ');
    if (media.url.isEmpty())
        return line + alt; // a file not there yet keeps what its author said of it
    if (!alt.isEmpty())
        line += alt + QStringLiteral(" — ");
    return line + media.url;
}

QString card_line(const QString& title, const QString& url)
{
    const QString words = title.simplified();
    return QStringLiteral("🔗 ") + (words.isEmpty() ? QString() : words + QStringLiteral(" — ")) + url;
}

QString poll_line(const QString& option)
{
    return QStringLiteral("○ ") + option.simplified();
}

QString lead_lines(const QString& reposted_author, const QString& reply_address, const QString& warning)
{
    QStringList lines;
    if (!reposted_author.isEmpty())
        lines << QStringLiteral("🔁 ") + reposted_author + QLatin1Char(':');
    if (!reply_address.isEmpty())
        lines << QStringLiteral("↩ ") + reply_address;
    const QString words = warning.simplified();
    if (!words.isEmpty())
        lines << QStringLiteral("⚠ ") + words;
    return lines.join(QLatin1Char('\n'));
}

bool holds_address(const QString& text, const QString& url)
{
    return text.contains(url) || (url.endsWith(QLatin1Char('/')) && text.contains(QStringView(url).chopped(1)));
}

QString quote_marked(const QString& text)
{
    QString out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line;
    }
    return out;
}

QString quoted_lines(const QString& author, const QString& text, const QString& address)
{
    QStringList lines;
    if (!author.isEmpty())
        lines << author;
    if (!text.isEmpty())
        lines << text;
    if (!address.isEmpty())
        lines << address;
    return quote_marked(lines.join(QLatin1Char('\n')));
}

QString post_text(const QStringList& blocks)
{
    QString out;
    for (const QString& block : blocks) {
        if (block.isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += block;
        // The rest would be cut anyway; a hostile post must not cost more than the bound.
        if (out.size() > live_text_bound)
            break;
    }
    return fit_text(out);
}

QString fit_text(const QString& text, bool cut)
{
    if (text.size() <= live_text_bound && !cut)
        return text;
    qsizetype keep = std::min(text.size(), live_text_bound - live_cut_marker.size());
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + live_cut_marker;
}

QList<RssMedia> rss_media(const QList<LiveMedia>& media)
{
    static const QString mediums[] = {QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("audio"),
                                      QString()};
    QList<RssMedia> out;
    for (const LiveMedia& m : media) {
        QString type = m.mime;
        if (type.isEmpty() && m.original.isEmpty()) {
            const QMimeType guess =
                QMimeDatabase().mimeTypeForFile(QUrl(m.url).fileName(), QMimeDatabase::MatchExtension);
            type = guess.isDefault() ? QString() : guess.name();
        }
        if (type.isEmpty())
            type = QStringLiteral("application/octet-stream");
        // The file as uploaded is the one to keep; the copy a browser shows goes beside it.
        if (m.original.isEmpty())
            out << RssMedia{m.url, type, mediums[m.kind], m.alt};
        else
            out << RssMedia{
                m.original,
                type,
                mediums[m.kind],
                m.alt,
                m.url,
                m.url.endsWith(QLatin1String(".m3u8")) ? QStringLiteral("application/vnd.apple.mpegurl") : QString()};
    }
    return out;
}

RssItem live_rss_item(const LiveItem& item, bool guid_is_link)
{
    RssItem rss{item.text, item.time, item.guid, guid_is_link, item.link};
    rss.media = rss_media(item.media);
    rss.author = item.author;
    rss.reply_to = {item.reply_to, item.reply_to_link};
    rss.language = item.language;
    return rss;
}
