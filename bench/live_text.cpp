// What turning a live post into its row's text costs: Mastodon's HTML through the HTML parser,
// ordinary posts and the hostile shapes the parser is slowest on (cut to the bound a post is read
// to), and a Bluesky post with links and images. Prints the median time a post and a character.

#include "bench/bench_stats.h"
#include "timeline-service/bluesky/bluesky_text.h"
#include "timeline-service/mastodon/mastodon_text.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <vector>

namespace {

// The text is buffered: nothing here flushes it, so the last of it is written when the stream is
// destroyed at exit.
QTextStream out(stdout);

// Times each call of convert on its own and returns the median in microseconds, so a few runs
// slowed by other work on the machine barely move the figure.
template <typename Convert> double median_us(int runs, Convert convert)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        convert();
        // The elapsed time is read before the vector grows, so a reallocation is not counted;
        // 2,500 ns is stored as 2.5.
        times.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    return median(times);
}

} // namespace

int main()
{
    QString ordinary;
    for (int i = 0; i < 4; ++i)
        ordinary +=
            QStringLiteral("<p>مرحبا بالعالم، هذه فقرة عادية من منشور <a href=\"https://example.org/a/b\"><span "
                           "class=\"invisible\">https://</span>example.org/a/b</a> &amp; نهاية</p>");
    const QString rich = QStringLiteral("<h2>Notes</h2><ol><li>one</li><li>two</li></ol><blockquote><p>quoted</p>"
                                        "</blockquote><pre>a  b\n c</pre><ul><li>x<ul><li>y</li></ul></li></ul>");
    // The ordinary post must stay first, as the loop below takes its time as the base for the
    // ratios. The repeat counts divide the bound by the length of the piece, rounding down, so
    // those shapes never exceed it.
    const struct
    {
        const char* name;
        QString html;
    } shapes[] = {
        {"ordinary post", ordinary},
        {"rich HTML post", rich},
        {"1.6 million '&'", QStringLiteral("<p>") + QString(1600000, QLatin1Char('&'))},
        {"'&#' to the bound", QStringLiteral("&#").repeated(mastodon_html_bound / 2)},
        {"'<a>' to the bound", QStringLiteral("<a>").repeated(mastodon_html_bound / 3)},
        {"'<p>a</p>' to the bound", QStringLiteral("<p>a</p>").repeated(mastodon_html_bound / 8)},
    };
    out << "Mastodon HTML to text (median of 15; HTML read up to " << mastodon_html_bound << " characters)\n";
    // Zero means no base yet; the first shape sets it and so prints a ratio of 1.0.
    double base = 0;
    for (const auto& shape : shapes) {
        // The 15 runs are also named in the heading printed above; change both together.
        const double us = median_us(15, [&] { (void)mastodon_text(shape.html); });
        // A shape longer than the bound is divided by the bound, not by its full length, or its
        // time per character would look too low.
        const qsizetype read = std::min(shape.html.size(), mastodon_html_bound);
        if (base == 0)
            base = us;
        out << QStringLiteral("  %1: %2 µs a post, %3 µs a character read, %4 x an ordinary post\n")
                   .arg(QString::fromLatin1(shape.name).leftJustified(26), QString::number(us, 'f', 1),
                        QString::number(us / double(read), 'f', 3), QString::number(us / base, 'f', 1));
    }

    const QString text = QStringLiteral("اقرأ example.org/long… الآن 🌙 and more words here");
    // Facet offsets count UTF-8 bytes, not QString's UTF-16 units: four Arabic letters of two
    // bytes and a space give 9. The link text is 16 ASCII bytes and a three-byte ellipsis, so
    // byteEnd is 28.
    const qint64 start = QStringLiteral("اقرأ ").toUtf8().size();
    const QJsonObject facet{
        {"index",
         QJsonObject{{"byteStart", start}, {"byteEnd", start + QStringLiteral("example.org/long…").toUtf8().size()}}},
        {"features",
         QJsonArray{QJsonObject{{"$type", "app.bsky.richtext.facet#link"}, {"uri", "https://example.org/long/x"}}}}};
    const QJsonObject post{
        {"record", QJsonObject{{"text", text}, {"facets", QJsonArray{facet}}}},
        {"embed",
         QJsonObject{
             {"$type", "app.bsky.embed.images#view"},
             {"images", QJsonArray{QJsonObject{{"fullsize", "https://cdn.bsky.app/img/a@jpeg"}, {"alt", "alt"}},
                                   QJsonObject{{"fullsize", "https://cdn.bsky.app/img/b@jpeg"}, {"alt", ""}}}}}}};
    const double bluesky = median_us(201, [&] { (void)bluesky_post_text(post, nullptr); });
    out << QStringLiteral("Bluesky post with a link and two images: %1 µs a post\n")
               .arg(QString::number(bluesky, 'f', 1));
    return 0;
}
