#include "export/export_html.h"

#include "common/link_safe.h"
#include "export/export_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

namespace {

// The web page's look and its filter, written once before the posts. The content security policy lets
// nothing be fetched: the file works offline and tells no server it was opened.
const char html_head[] = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
)";

// What the web page may load: nothing; with its media folder, the folder's own files.
const char csp_alone[] =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
)";
const char csp_with_media[] =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
)";

const char html_style[] = R"(<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Twitts</title>
<style>
body { font-family: "DejaVu Sans", "Noto Sans", "Noto Sans Arabic", sans-serif; margin: 1em auto; max-width: 46em; padding: 0 1em; background: #fafafa; color: #111; }
#filter { position: sticky; top: 0; background: #fafafa; padding: .5em 0; display: flex; gap: 1em; align-items: center; }
#filter input { flex: 1; font-size: 1.1em; padding: .3em; }
article { background: #fff; border: 1px solid #ccc; border-radius: 6px; margin: .6em 0; padding: .6em .8em; text-align: start; }
article p { margin: 0 0 .4em; white-space: pre-wrap; overflow-wrap: anywhere; }
article footer { font-size: .85em; color: #555; }
article[hidden] { display: none; }
figure { margin: .4em 0; }
article blockquote.parent { margin: 0 0 .4em; padding: .2em .6em; border-inline-start: 3px solid #bbb; color: #444; white-space: pre-wrap; overflow-wrap: anywhere; }
article .mark { font-weight: bold; }
article.deleted { border-color: #a00; }
figure img, figure video { max-width: 100%; height: auto; display: block; }
figure img[data-width="0"] { outline: 1px dashed #a00; min-height: 2em; }
figure.missing { font-size: .85em; color: #555; border: 1px dashed #aaa; padding: .4em; overflow-wrap: anywhere; }
</style>
</head>
<body>
<h1>Twitts</h1>
<main id="posts">
)";

const char html_tail[] = R"(</main>
<script>
(function () {
  var posts = Array.prototype.slice.call(document.querySelectorAll('#posts > article'));
  var texts = posts.map(function (post) { return post.textContent.toLowerCase(); });
  var bar = document.createElement('div');
  bar.id = 'filter';
  var box = document.createElement('input');
  box.type = 'search';
  box.placeholder = 'Filter';
  box.setAttribute('dir', 'auto');
  var count = document.createElement('output');
  count.id = 'count';
  bar.appendChild(box);
  bar.appendChild(count);
  document.body.insertBefore(bar, document.getElementById('posts'));
  function apply() {
    var words = box.value.toLowerCase().trim();
    var shown = 0;
    for (var i = 0; i < posts.length; ++i) {
      var match = words === '' || texts[i].indexOf(words) >= 0;
      posts[i].hidden = !match;
      if (match) ++shown;
    }
    count.textContent = shown + ' of ' + posts.length + ' posts';
  }
  // Each picture says whether it could be shown: one missing from the folder is outlined.
  Array.prototype.forEach.call(document.querySelectorAll('figure img'), function (img) {
    function mark() { img.setAttribute('data-width', String(img.naturalWidth)); }
    if (img.complete) mark();
    img.addEventListener('load', mark);
    img.addEventListener('error', mark);
  });
  function fromAddress() {
    var m = /^#q=(.*)$/.exec(location.hash);
    if (m) {
      try { box.value = decodeURIComponent(m[1].replace(/\+/g, ' ')); } catch (e) { box.value = m[1]; }
    }
    apply();
  }
  box.addEventListener('input', function () {
    apply();
    history.replaceState(null, '', box.value ? '#q=' + encodeURIComponent(box.value) : location.pathname + location.search);
  });
  window.addEventListener('hashchange', fromAddress);
  fromAddress();
})();
</script>
</body>
</html>
)";

// Stored text as the web page's text, never markup: escaped as QString::toHtmlEscaped does.
void append_html_text(ExportBuffer& out, QByteArrayView text)
{
    const char* const end = text.data() + text.size();
    if (!has_special_byte<0, '<', '>', '&', '"'>(text.data(), end)) {
        out.append(text);
        return;
    }
    const char* from = text.data();
    for (const char* p = from; p != end; ++p) {
        const char* escaped = nullptr;
        switch (*p) {
        case '<':
            escaped = "&lt;";
            break;
        case '>':
            escaped = "&gt;";
            break;
        case '&':
            escaped = "&amp;";
            break;
        case '"':
            escaped = "&quot;";
            break;
        default:
            continue;
        }
        out.append(from, p - from);
        out += escaped;
        from = p + 1;
    }
    out.append(from, end - from);
}

// Whether `p` starts a character that changes the direction of what follows it: the marks U+200E,
// U+200F and U+061C, the embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069.
qsizetype direction_control_size(const char* p, const char* end)
{
    const auto at = [p, end](qsizetype i) { return p + i < end ? quint8(p[i]) : 0; };
    if (at(0) == 0xD8 && at(1) == 0x9C)
        return 2;
    if (at(0) != 0xE2)
        return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
        return 3;
    if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9)
        return 3;
    return 0;
}

// An identifier or address as the reader sees it: escaped, with each direction control written
// percent-encoded, as a browser's address bar shows it, so that "…/<U+202E>gnp.exe" cannot show as
// "…/exe.png".
void append_identifier(ExportBuffer& out, QByteArrayView text)
{
    const char* const end = text.data() + text.size();
    const char* from = text.data();
    for (const char* p = from; p != end; ++p) {
        const qsizetype size = quint8(*p) == 0xE2 || quint8(*p) == 0xD8 ? direction_control_size(p, end) : 0;
        if (size == 0)
            continue;
        append_html_text(out, QByteArrayView(from, p - from));
        out += QByteArray(p, size).toPercentEncoding();
        from = p + size;
        p += size - 1;
    }
    append_html_text(out, QByteArrayView(from, end - from));
}

// The file type's usual suffix, so that a browser opening the folder from a disk knows the file.
QString suffix_of(const QString& content_type)
{
    static const QMimeDatabase types;
    const QString suffix = types.mimeTypeForName(content_type).preferredSuffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

class HtmlWriter : public RowWriter
{
public:
    explicit HtmlWriter(std::optional<MediaCopy> copy) : m_copy(std::move(copy)) {}

    void begin(ExportBuffer& out) override
    {
        out += html_head;
        out += m_copy ? csp_with_media : csp_alone;
        out += html_style;
    }

    // The post's words alone take its block's direction: the user name, Latin or not, is in the footer.
    // Its first language, where it has one, lets a browser and a screen reader pick fonts and a voice.
    bool row(ExportBuffer& out, const StoredRowBytes& row, const QList<StoredMedia>& media) override
    {
        const QJsonObject marks =
            row.marks.size() > 2 ? QJsonDocument::fromJson(row.marks.toByteArray()).object() : QJsonObject();
        const QList<QByteArray> languages = listed_languages(row.languages);
        out += marks.contains(QLatin1String("deleted_at")) ? "<article class=\"deleted\" dir=\"auto\""
                                                           : "<article dir=\"auto\"";
        if (!languages.isEmpty()) {
            out += " lang=\"";
            out += languages.first(); // a language tag: letters, digits and hyphens
            out += '"';
        }
        out += '>';
        append_parent(out, marks.value(QLatin1String("parent")).toObject());
        out += "<p dir=\"auto\">";
        append_html_text(out, row_words(row));
        out += "</p>";
        append_marks(out, marks);
        if (m_copy) {
            for (const StoredMedia& m : media)
                append_media(out, m);
        }
        out += "<footer dir=\"auto\">";
        // Each field in its own direction: a user name or an identifier with a right-to-left override
        // cannot turn what follows it around.
        m_date.clear();
        const bool dated = append_row_date(m_date, row);
        if (dated) {
            out += "<bdi><time datetime=\"";
            out += m_date.bytes();
            out += "\">";
            out += m_date.bytes();
            out += "</time></bdi>";
        } else {
            out += "<bdi class=\"date\">";
            append_html_text(out, m_date.bytes());
            out += "</bdi>";
        }
        out += " · <bdi class=\"user\">";
        append_html_text(out, row.person);
        out += "</bdi>";
        const QByteArray link = row_link(row);
        if (!link.isEmpty()) {
            out += " · <a href=\"";
            append_html_text(out, link);
            out += "\"><bdi>";
            append_identifier(out, link);
            out += "</bdi></a>";
        } else if (!row.guid.isEmpty()) {
            out += " · <bdi class=\"id\">";
            append_identifier(out, row.guid);
            out += "</bdi>";
        }
        out += "</footer></article>\n";
        return dated;
    }

    void end(ExportBuffer& out) override { out += html_tail; }

private:
    // The post a reply answers, above it, as kept when it was checked again.
    static void append_parent(ExportBuffer& out, const QJsonObject& parent)
    {
        if (parent.isEmpty())
            return;
        out += "<blockquote class=\"parent\" dir=\"auto\">↩ <bdi>";
        append_html_text(out, parent.value(QLatin1String("author")).toString().toUtf8());
        out += "</bdi>: ";
        append_html_text(out, parent.value(QLatin1String("text")).toString().toUtf8());
        out += "</blockquote>";
    }

    // What became of the post at its source, one line of marks under its words.
    static void append_marks(ExportBuffer& out, const QJsonObject& marks)
    {
        QList<QPair<const char*, QString>> shown;
        if (marks.contains(QLatin1String("deleted_at")))
            shown.append({"Deleted at its source (seen ", marks.value(QLatin1String("deleted_at")).toString()});
        if (marks.contains(QLatin1String("edited_at")))
            shown.append({"A later version (", marks.value(QLatin1String("edited_at")).toString()});
        if (marks.value(QLatin1String("pinned")).toBool())
            shown.append({"Pinned", QString()});
        if (shown.isEmpty())
            return;
        out += "<p class=\"mark\" dir=\"auto\">";
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (i > 0)
                out += " · ";
            out += shown.at(i).first;
            if (!shown.at(i).second.isEmpty()) {
                out += "<time>";
                append_html_text(out, shown.at(i).second.toUtf8());
                out += "</time>)";
            }
        }
        out += "</p>";
    }

    // The kept file, copied into the web page's folder once; its address there, or empty when the archive
    // does not hold it (not fetched, failed, or missing from the media folder).
    QString copied(const StoredMedia& m)
    {
        const QString path = m.relative_path();
        if (path.isEmpty())
            return QString();
        const QString from = m_copy->from + QLatin1Char('/') + path;
        const QString name = path + suffix_of(m.content_type.isEmpty() ? m.ref.type : m.content_type);
        const QString to = m_copy->to + QLatin1Char('/') + name;
        // A copy made by an earlier export is there already; a link found in its place is replaced.
        if (is_real_file(to))
            return QStringLiteral("media/") + name;
        if (!QFileInfo(from).isFile())
            return QString();
        // Copied beside its name and renamed, so that a stopped export leaves no half file under a
        // real name. The folders on the way are real folders of the page's folder, never a link
        // that would carry the copy elsewhere.
        const QString part = to + QStringLiteral(".part");
        if (!make_real_folders(QFileInfo(m_copy->to).path(), QFileInfo(to).path()))
            throw ExportWriteError(
                QStringLiteral("cannot write %1: a folder on its way is a link or no folder").arg(to));
        QFile::remove(part);
        QFile::remove(to);
        if (!QFile::copy(from, part) || !QFile::rename(part, to)) {
            QFile::remove(part);
            throw ExportWriteError(QStringLiteral("cannot write %1").arg(to));
        }
        return QStringLiteral("media/") + name;
    }

    // A file the post showed: the kept copy as the web page shows it, else a note with its address.
    void append_media(ExportBuffer& out, const StoredMedia& m)
    {
        const QString src = copied(m);
        const QByteArray alt = m.ref.alt.toUtf8();
        if (src.isEmpty()) {
            out += "<figure class=\"missing\"><bdi>";
            append_identifier(out, m.ref.url.toUtf8());
            out += "</bdi> (not kept)";
            append_caption(out, alt);
            return;
        }
        const MediaKind kind = m.kind();
        const QByteArray address = QUrl::toPercentEncoding(src, "/");
        out += "<figure>";
        if (kind == MediaKind::Image) {
            out += "<img src=\"";
            out += address;
            out += "\" alt=\"";
            append_html_text(out, alt);
            out += "\">";
        } else if (kind == MediaKind::Video || kind == MediaKind::Audio) {
            out += kind == MediaKind::Video ? "<video controls src=\"" : "<audio controls src=\"";
            out += address;
            out += kind == MediaKind::Video ? "\"></video>" : "\"></audio>";
        } else {
            out += "<a href=\"";
            out += address;
            out += "\"><bdi>";
            append_identifier(out, m.ref.url.toUtf8());
            out += "</bdi></a>";
        }
        append_caption(out, alt);
    }

    // A file's alt text under it, and the end of its figure.
    static void append_caption(ExportBuffer& out, QByteArrayView alt)
    {
        if (!alt.isEmpty()) {
            out += "<figcaption dir=\"auto\">";
            append_html_text(out, alt);
            out += "</figcaption>";
        }
        out += "</figure>";
    }

    std::optional<MediaCopy> m_copy;
    ExportBuffer m_date{64};
};

} // namespace

std::unique_ptr<RowWriter> html_writer(std::optional<MediaCopy> copy)
{
    return std::make_unique<HtmlWriter>(std::move(copy));
}
