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
        if (type.isEmpty()) {
            const QMimeType guess =
                QMimeDatabase().mimeTypeForFile(QUrl(m.url).fileName(), QMimeDatabase::MatchExtension);
            type = guess.isDefault() ? QStringLiteral("application/octet-stream") : guess.name();
        }
        out << RssMedia{m.url, type, mediums[m.kind], m.alt};
    }
    return out;
}
