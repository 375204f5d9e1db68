#include "ui/post_view.h"

#include "archive/stored_row.h"
#include "archive/twitt_media.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QImageReader>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace {

// Nothing the view shows is fetched, from the network or the disk: every picture is added to the
// document by the view before the document names it, and a name it did not add gets nothing.
class RefusingDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

const QString picture_scheme = QStringLiteral("dorv-picture");

// The first lines the live sources put before a post's words: a repost's author, a warning, the
// post a reply answers.
bool is_lead_line(QStringView line)
{
    return line.startsWith(u"\U0001F501 ") || line.startsWith(u"\u26A0") || line.startsWith(u"\u21A9");
}

// The direction of a text's first letter that has one; `otherwise` when none has.
Qt::LayoutDirection first_strong(QStringView text, Qt::LayoutDirection otherwise)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return otherwise;
}

// A post reads in the direction of its own words, past the lines the live sources put first (an
// author's Latin handle must not turn an Arabic post around).
Qt::LayoutDirection post_direction(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype first = 0;
    while (first < lines.size() && is_lead_line(lines.at(first)))
        ++first;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    for (qsizetype i = first; i < lines.size() && direction == Qt::LayoutDirectionAuto; ++i)
        direction = first_strong(lines.at(i), Qt::LayoutDirectionAuto);
    return direction == Qt::LayoutDirectionAuto ? first_strong(text, Qt::LeftToRight) : direction;
}

// The web addresses written in a line, as [start, end); punctuation that ends a sentence after an
// address is not part of it.
QList<FoundRange> written_links(QStringView line)
{
    static const QRegularExpression address(QStringLiteral("https?://[^\\s<>\"]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?'\"\u00BB\u2026\u060C\u061B\u061F\u06D4");
    QList<FoundRange> links;
    QRegularExpressionMatchIterator it = address.globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        qsizetype end = match.capturedEnd();
        const qsizetype start = match.capturedStart();
        while (end > start) {
            const QChar last = line[end - 1];
            const QStringView so_far = line.mid(start, end - start);
            if (trailing.contains(last) || (last == QLatin1Char(')') && !so_far.contains(QLatin1Char('('))))
                --end;
            else
                break;
        }
        if (!PostView::openable(QUrl(line.mid(start, end - start).toString(), QUrl::StrictMode)).isEmpty())
            links.append({start, end});
    }
    return links;
}

QTextCharFormat found_format(QTextCharFormat format)
{
    format.setBackground(QColor(0xff, 0xe0, 0x66));
    format.setForeground(QColor(Qt::black));
    return format;
}

QTextCharFormat link_format(QTextCharFormat format, const QString& href, const QPalette& palette)
{
    format.setAnchor(true);
    format.setAnchorHref(href);
    format.setForeground(palette.link());
    format.setFontUnderline(true);
    return format;
}

// Inserts `line` as plain text: the found pieces marked, and when `with_links` its web addresses as
// links. `found` is over the text that `line` starts at `offset` of.
void insert_line(QTextCursor& cursor, QStringView line, qsizetype offset, const QList<FoundRange>& found,
                 const QTextCharFormat& base, bool with_links, const QPalette& palette)
{
    const QList<FoundRange> links = with_links ? written_links(line) : QList<FoundRange>();
    QList<qsizetype> cuts{0, line.size()};
    QList<FoundRange> marked;
    for (const FoundRange& range : found) {
        const qsizetype start = std::max<qsizetype>(range.start - offset, 0);
        const qsizetype end = std::min<qsizetype>(range.end - offset, line.size());
        if (start < end)
            marked.append({start, end});
    }
    for (const FoundRange& range : links + marked)
        cuts << range.start << range.end;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const auto within = [](const QList<FoundRange>& ranges, qsizetype at) {
        for (const FoundRange& range : ranges) {
            if (range.start <= at && at < range.end)
                return &range;
        }
        return static_cast<const FoundRange*>(nullptr);
    };
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const qsizetype start = cuts.at(i);
        const QStringView piece = line.mid(start, cuts.at(i + 1) - start);
        QTextCharFormat format = base;
        if (const FoundRange* link = within(links, start))
            format = link_format(format, line.mid(link->start, link->end - link->start).toString(), palette);
        if (within(marked, start))
            format = found_format(format);
        cursor.insertText(piece.toString(), format);
    }
}

QTextBlockFormat block_in(Qt::LayoutDirection direction)
{
    QTextBlockFormat block;
    block.setLayoutDirection(direction);
    // Leading: the right edge for a right-to-left paragraph.
    block.setAlignment(Qt::AlignLeft);
    return block;
}

// The stored date as a time on the user's clock, in the user's words; as stored when it cannot be read.
QString local_date(const QString& date)
{
    const std::optional<qint64> time = stored_time(date);
    if (!time)
        return date;
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(*time).toLocalTime(), QLocale::LongFormat);
}

// An ISO 8601 time the archive noted, on the user's clock; as noted when it cannot be read.
QString local_iso(const QString& time)
{
    const QDateTime read = QDateTime::fromString(time, Qt::ISODateWithMs);
    return read.isValid() ? QLocale::system().toString(read.toLocalTime(), QLocale::ShortFormat) : time;
}

QString media_symbol(const QString& type)
{
    switch (media_kind(type)) {
    case MediaKind::Video:
        return QStringLiteral("\U0001F39E");
    case MediaKind::Audio:
        return QStringLiteral("\U0001F50A");
    case MediaKind::Image:
        return QStringLiteral("\U0001F5BC");
    case MediaKind::Other:
        break;
    }
    return QStringLiteral("\U0001F4CE");
}

const QString waiting_picture = QStringLiteral("dorv-picture:waiting");

} // namespace

QString reposted_author(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!is_lead_line(line))
            break;
        const QString repost = QStringLiteral("\U0001F501 ");
        if (line.startsWith(repost) && line.endsWith(QLatin1Char(':')))
            return line.mid(repost.size(), line.size() - repost.size() - 1).trimmed();
    }
    return QString();
}

PostView::PostView(QWidget* parent) : QTextBrowser(parent)
{
    auto* document = new RefusingDocument(this);
    document->setResourceProvider([](const QUrl&) { return QVariant(); });
    document->setUndoRedoEnabled(false);
    setDocument(document);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() == QLatin1String("dorv-version")) {
            bool number = false;
            const qint64 id = url.path().toLongLong(&number);
            if (number)
                emit version_asked(id);
            return;
        }
        if (const QString address = openable(url); !address.isEmpty())
            QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    });
    // One core is left to the window's own thread, which must never wait for the readers.
    m_readers.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    m_readers.setThreadPriority(QThread::LowPriority);
}

PostView::~PostView()
{
    ++*m_post;
    m_readers.clear();
    m_readers.waitForDone();
}

QString PostView::openable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

QVariant PostView::loadResource(int, const QUrl&)
{
    return QVariant();
}

void PostView::show_nothing()
{
    // What was still to be read for the post left is dropped; a reading under way ends unseen.
    ++*m_post;
    m_readers.clear();
    m_waiting.clear();
    document()->clear();
    m_pictures = 0;
}

void PostView::show_post(const ShownPost& post)
{
    show_nothing();
    add_details(post);
    add_versions(post);
    add_parent(post);
    add_text(post);
    add_media(post);
    moveCursor(QTextCursor::Start);
}

void PostView::add_details(const ShownPost& post)
{
    QTextCursor cursor(document());
    cursor.setBlockFormat(block_in(Qt::LeftToRight));
    QList<std::pair<QString, QString>> rows{{tr("Date"), local_date(post.date)}};
    const QString author = reposted_author(post.text);
    if (!author.isEmpty() && author != post.person)
        rows.append({tr("Author"), author});
    if (!post.languages.isEmpty())
        rows.append({tr("Language"), post.languages.join(QStringLiteral(", "))});
    if (!post.marks.deleted_at.isEmpty())
        rows.append({tr("Source"), tr("Deleted at its source (seen %1)").arg(local_iso(post.marks.deleted_at))});
    if (post.marks.pinned)
        rows.append({tr("Pinned"), tr("Pinned by the account")});
    if (!post.address.isEmpty())
        rows.append({tr("Address"), post.address});

    QTextTableFormat table_format;
    table_format.setBorder(0);
    table_format.setCellPadding(1);
    table_format.setCellSpacing(0);
    // The labels first in the window's direction: on the left in English, on the right in Arabic.
    table_format.setLayoutDirection(layoutDirection());
    table_format.setColumnWidthConstraints(
        {QTextLength(QTextLength::FixedLength, 64), QTextLength(QTextLength::VariableLength, 0)});
    QTextTable* table = cursor.insertTable(int(rows.size()), 2, table_format);
    QTextCharFormat label;
    label.setForeground(palette().placeholderText());
    for (int row = 0; row < rows.size(); ++row) {
        QTextCursor cell = table->cellAt(row, 0).firstCursorPosition();
        cell.insertText(rows.at(row).first, label);
        cell = table->cellAt(row, 1).firstCursorPosition();
        const QString& value = rows.at(row).second;
        // Each value a paragraph of its own, in its own direction.
        cell.setBlockFormat(block_in(first_strong(value, Qt::LeftToRight)));
        insert_line(cell, value, 0, {}, QTextCharFormat(), row == rows.size() - 1 && !post.address.isEmpty(),
                    palette());
    }
}

// "Version 2 of 3 (edited …): 1 · 2 · 3", each other version a link that shows it.
void PostView::add_versions(const ShownPost& post)
{
    const PostMarks& marks = post.marks;
    if (marks.versions.size() < 2)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(block_in(Qt::LeftToRight));
    const qsizetype at = marks.versions.indexOf(post.id);
    QString head = tr("Version %1 of %2").arg(at + 1).arg(marks.versions.size());
    if (at > 0 && !marks.version_times.at(at).isEmpty())
        head += QLatin1Char(' ') + tr("(edited %1)").arg(local_iso(marks.version_times.at(at)));
    QTextCharFormat label;
    label.setForeground(palette().placeholderText());
    cursor.insertText(head + QStringLiteral(": "), label);
    for (qsizetype i = 0; i < marks.versions.size(); ++i) {
        if (i > 0)
            cursor.insertText(QStringLiteral(" · "), QTextCharFormat());
        QTextCharFormat format;
        if (i != at) {
            format.setAnchor(true);
            format.setAnchorHref(QStringLiteral("dorv-version:%1").arg(marks.versions.at(i)));
            format.setForeground(palette().link());
            format.setFontUnderline(true);
        } else {
            format.setFontWeight(QFont::Bold);
        }
        cursor.insertText(QString::number(i + 1), format);
    }
}

// The post a reply answers, above the reply, as it was kept: its author and words, each line in its
// own direction; or that it went before its words were kept.
void PostView::add_parent(const ShownPost& post)
{
    const PostMarks& marks = post.marks;
    if (marks.parent_text.isEmpty() && marks.parent_author.isEmpty() && !marks.parent_gone)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat quoted;
    quoted.setForeground(palette().placeholderText());
    const QString head =
        marks.parent_gone ? tr("↩ In reply to a post that is gone") : tr("↩ In reply to %1:").arg(marks.parent_author);
    cursor.insertBlock(block_in(first_strong(head, Qt::LeftToRight)));
    QTextBlockFormat spaced = cursor.blockFormat();
    spaced.setTopMargin(6);
    cursor.setBlockFormat(spaced);
    insert_line(cursor, head, 0, {}, quoted, false, palette());
    const Qt::LayoutDirection direction = post_direction(marks.parent_text);
    for (const QStringView line : QStringView(marks.parent_text).split(QLatin1Char('\n'))) {
        QTextBlockFormat indented = block_in(first_strong(line, direction));
        indented.setIndent(1);
        cursor.insertBlock(indented);
        insert_line(cursor, line, 0, {}, quoted, true, palette());
    }
}

void PostView::add_text(const ShownPost& post)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const Qt::LayoutDirection direction = post_direction(post.text);
    const QList<FoundRange> found = found_words(post.text, post.search, post.match);
    QTextCharFormat words;
    words.setFontPointSize(font().pointSizeF() + 1);
    qsizetype start = 0;
    bool first = true;
    for (const QStringView line : QStringView(post.text).split(QLatin1Char('\n'))) {
        cursor.insertBlock(block_in(first_strong(line, direction)));
        if (first) {
            QTextBlockFormat spaced = cursor.blockFormat();
            spaced.setTopMargin(6);
            cursor.setBlockFormat(spaced);
            first = false;
        }
        QStringView shown = line;
        if (shown.endsWith(QLatin1Char('\r')))
            shown.chop(1);
        insert_line(cursor, shown, start, found, words, true, palette());
        start += line.size() + 1;
    }
}

// A kept picture, scaled down to the most the view shows; null when the file is no picture.
// No larger than the view shows it, within the allocation limit; null when it is no picture (a
// video, a sound) or would take too much to read. Runs on a reader's thread.
QImage PostView::read_picture(const QString& file)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(picture_allocation_mib);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > picture_width || size.height() > picture_height))
        reader.setScaledSize(size.scaled(picture_width, picture_height, Qt::KeepAspectRatio));
    return reader.read();
}

void PostView::add_picture(QTextCursor& at, const QImage& picture)
{
    const QUrl name(QStringLiteral("%1:%2").arg(picture_scheme).arg(++m_pictures));
    document()->addResource(QTextDocument::ImageResource, name, picture);
    QTextImageFormat image;
    image.setName(name.toString());
    image.setWidth(picture.width());
    image.setHeight(picture.height());
    at.insertImage(image);
}

// In place of a file that is not kept, or not a picture: what it is, why, and its address.
void PostView::add_placeholder(QTextTableCell& cell, QTextCursor& at, const ShownMedia& media)
{
    QTextTableCellFormat placeholder;
    placeholder.setBackground(palette().alternateBase());
    cell.setFormat(placeholder);
    const QString what = media.file.isEmpty()
                             ? tr("%1 Not kept: %2").arg(media_symbol(media.type), media.reason)
                             : tr("%1 Kept in the media folder: %2").arg(media_symbol(media.type), media.type);
    at.setBlockFormat(block_in(first_strong(what, Qt::LeftToRight)));
    insert_line(at, what, 0, {}, QTextCharFormat(), false, palette());
    at.insertBlock(block_in(Qt::LeftToRight));
    if (media.address.size() <= max_address_chars)
        insert_line(at, media.address, 0, {}, QTextCharFormat(), true, palette());
    else
        at.insertText(media.address.left(max_address_chars) + QChar(0x2026), QTextCharFormat());
}

void PostView::add_media(const ShownPost& post)
{
    if (post.media.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const Qt::LayoutDirection direction = post_direction(post.text);
    const qsizetype count = std::min<qsizetype>(post.media.size(), max_media);
    const int columns = count > 1 ? 2 : 1;
    const int rows = int((count + columns - 1) / columns);
    QTextTableFormat table_format;
    table_format.setBorder(0);
    table_format.setCellPadding(4);
    table_format.setCellSpacing(4);
    table_format.setTopMargin(6);
    QTextTable* table = cursor.insertTable(rows, columns, table_format);
    QTextCharFormat alt_format;
    alt_format.setFontItalic(true);
    for (qsizetype i = 0; i < count; ++i) {
        const ShownMedia& media = post.media.at(i);
        // The document lays a table's columns out left to right whatever its direction: a post that
        // reads right to left fills them from the right.
        const int column = direction == Qt::RightToLeft ? columns - 1 - int(i % columns) : int(i % columns);
        QTextTableCell cell = table->cellAt(int(i / columns), column);
        QTextCursor at = cell.firstCursorPosition();
        at.setBlockFormat(block_in(direction));
        if (media.file.isEmpty())
            add_placeholder(cell, at, media);
        else
            read_later(at, media);
        if (!media.alt.isEmpty()) {
            at.insertBlock(block_in(first_strong(media.alt, direction)));
            insert_line(at, media.alt, 0, found_words(media.alt, post.search, post.match), alt_format, false,
                        palette());
        }
    }
    if (post.media.size() > count) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(block_in(Qt::LeftToRight));
        cursor.insertText(tr("%1 more files are not shown").arg(post.media.size() - count));
    }
}

// A placeholder now, the picture when it is read.
void PostView::read_later(QTextCursor& at, const ShownMedia& media)
{
    if (!document()->resource(QTextDocument::ImageResource, QUrl(waiting_picture)).isValid()) {
        QImage waiting(picture_height / 2, picture_height / 2, QImage::Format_RGB32);
        waiting.fill(palette().alternateBase().color());
        document()->addResource(QTextDocument::ImageResource, QUrl(waiting_picture), waiting);
    }
    const int id = ++m_pictures;
    // Before the placeholder, where the placeholder's own insertion leaves it.
    QTextCursor mark(at);
    mark.setKeepPositionOnInsert(true);
    QTextImageFormat placeholder;
    placeholder.setName(waiting_picture);
    at.insertImage(placeholder);
    m_waiting.insert(id, Waiting{mark, media});

    const quint64 post = *m_post;
    m_readers.start([this, shown = m_post, post, id, file = media.file] {
        if (*shown != post)
            return;
        const QImage picture = read_picture(file);
        if (*shown != post)
            return;
        QMetaObject::invokeMethod(
            this, [this, post, id, picture] { picture_read(post, id, picture); }, Qt::QueuedConnection);
    });
}

void PostView::picture_read(quint64 post, int id, const QImage& picture)
{
    if (post != *m_post || !m_waiting.contains(id))
        return;
    const Waiting waiting = m_waiting.take(id);
    QTextCursor at(document());
    at.setPosition(waiting.at.position());
    at.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    if (picture.isNull()) {
        at.removeSelectedText();
        if (QTextTable* table = at.currentTable()) {
            QTextTableCell cell = table->cellAt(at);
            add_placeholder(cell, at, waiting.media);
        }
        return;
    }
    at.removeSelectedText();
    add_picture(at, picture);
}
