/*
 * Builds the text of a post and turns a finished LiveItem into an RssItem. The line functions each
 * give one piece (media, link card, poll, quote, lead lines), an empty piece standing for nothing
 * to show. post_text() joins the pieces and fit_text() holds the result to max_field_chars, while
 * live_rss_item() carries text and media over to the feed's own types.
 */
#include "timeline-service/live/live_text.h"

#include "common/en_us_number.h"

#include <QLocale>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

QString media_line(const LiveMedia& media)
{
    // Indexed by LiveMedia::Kind, so the order must follow that enum; a new kind needs an entry
    // here and in rss_media()'s table.
    static const QString symbols[] = {QStringLiteral("🖼"), QStringLiteral("🎞"), QStringLiteral("🔊"),
                                      QStringLiteral("📎"), QStringLiteral("💬")};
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

QString card_lines(const QString& title, const QString& description, const QString& url, const QString& text)
{
    const QString words = title.simplified();
    const QString about = description.simplified();
    // A card with neither title nor description adds only its address, so it is dropped when the
    // text already holds that; with words it stays even then.
    if (url.isEmpty() || (words.isEmpty() && about.isEmpty() && holds_address(text, url)))
        return QString();
    const QString line = card_line(words, url);
    return about.isEmpty() || about == words ? line : line + QLatin1Char('\n') + about;
}

namespace {

// "1 vote", "17 votes", with the digits grouped as en-US writes them.
QString counted(qint64 count, const char* one, const char* many)
{
    return en_us_number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

} // namespace

QString poll_line(const QString& option, qint64 votes)
{
    const QString line = QStringLiteral("○ ") + option.simplified();
    // A negative count means the votes are not known, and the option stands alone; 0 is still
    // written, as "0 votes".
    return votes < 0 ? line : line + QStringLiteral(" — ") + counted(votes, "vote", "votes");
}

QString poll_summary_line(qint64 votes, qint64 voters, const QDateTime& ends, bool ended)
{
    // Unknown votes are written as 0 here, while unknown voters leave their part out: 17 votes and
    // 1 voter give "17 votes by 1 person", 17 and -1 just "17 votes".
    QString line = QStringLiteral("📊 ") + counted(std::max<qint64>(votes, 0), "vote", "votes");
    if (voters >= 0)
        line += QStringLiteral(" by ") + counted(voters, "person", "people");
    if (ends.isValid())
        line += (ended ? QStringLiteral(" · closed ") : QStringLiteral(" · closes ")) +
                QLocale::c().toString(ends.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" UTC");
    else if (ended)
        line += QStringLiteral(" · closed");
    return line;
}

namespace {

QString without_scheme(QString address)
{
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (address.startsWith(scheme, Qt::CaseInsensitive)) {
            address.remove(0, scheme.size());
            // Only one scheme is taken off, so an address that carries another one inside keeps
            // it.
            break;
        }
    }
    if (address.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        address.remove(0, 4);
    return address;
}

} // namespace

bool words_show_address(const QString& shown, const QString& address)
{
    QString words = without_scheme(shown.trimmed());
    if (words.endsWith(QLatin1String("...")))
        words.chop(3);
    else if (words.endsWith(QChar(0x2026)))
        words.chop(1);
    // Nothing left, as with blank words or a bare scheme, counts as showing the address: there are
    // no words of their own to keep.
    if (words.isEmpty())
        return true;
    // Words over a link are not its address when they name no host.
    if (!words.contains(QLatin1Char('.')) && without_scheme(address).compare(words, Qt::CaseInsensitive) != 0)
        return false;
    // A prefix is enough because the words may be cut short. The decoded form is tried too, for
    // words that show "é" where the address has "%C3%A9".
    return without_scheme(address).startsWith(words, Qt::CaseInsensitive) ||
           without_scheme(QUrl::fromPercentEncoding(address.toUtf8())).startsWith(words, Qt::CaseInsensitive);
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
    // An address ending in a slash also counts as held when the text has it without that slash.
    return text.contains(url) || (url.endsWith(QLatin1Char('/')) && text.contains(QStringView(url).chopped(1)));
}

QString quote_marked(const QString& text)
{
    QString out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        // Each line adds at least ">", so out is empty only before the first one and blank lines
        // keep their place: "a", "", "b" become "> a", ">", "> b".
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
    // Marked after joining, so that every line of a text with several gets its own mark.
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
        if (out.size() > max_field_chars)
            break;
    }
    return fit_text(out);
}

// With `cut` set the marker is added even to a text that fits, for a text already shortened
// elsewhere. The marker counts toward the bound: were they 100 and 5 characters, a cut text of 98
// would keep 95, and one of 10 would keep all 10.
QString fit_text(const QString& text, bool cut)
{
    if (text.size() <= max_field_chars && !cut)
        return text;
    qsizetype keep = std::min(text.size(), max_field_chars - live_cut_marker.size());
    // A character outside the basic plane takes two units; ending on the first would leave half of
    // it before the marker.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + live_cut_marker;
}

QList<RssMedia> rss_media(const QList<LiveMedia>& media)
{
    // Captions are a document in Media RSS's words: text that goes with the video.
    static const QString mediums[] = {QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("audio"),
                                      QString(), QStringLiteral("document")};
    QList<RssMedia> out;
    for (const LiveMedia& m : media) {
        QString type = m.mime;
        if (type.isEmpty() && m.original.isEmpty()) {
            // Matched by the file name alone, without opening anything. This is tried only when
            // there is no original, since the type describes the original and the shown copy's
            // extension may differ from it.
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
        // Both branches above append exactly one entry, so last() is the one for this file.
        out.last().language = m.language;
    }
    return out;
}

RssItem live_rss_item(const LiveItem& item, bool guid_is_link)
{
    RssItem rss{item.text, item.time, item.guid, guid_is_link, item.link};
    rss.media = rss_media(item.media);
    rss.author = item.author;
    rss.reply_to = {item.reply_to, item.reply_to_link};
    rss.languages = item.languages;
    return rss;
}
