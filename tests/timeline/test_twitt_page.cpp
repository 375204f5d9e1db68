/*
 * Checks how TwittPage turns an RSS file on disk into items. The constructor loads the page and
 * raises DorvError when it refuses it; next() then fills one item per call until it returns false
 * or raises on a bad field. Some tests read files from the fixtures folder, others wrap a row's
 * XML into a page written to a temporary folder. read_all() serves the tests that look at errors:
 * it keeps both the items and the message, so a row can state how far the reader got before it
 * stopped.
 */
#include "common/dorv_error.h"
#include "common/page_namespaces.h"
#include "timeline/twitt_page.h"

#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using Items = QList<QStringList>; // description, pubDate, guid
using Media = QList<MediaRef>;
// Qt treats QList<T> as a metatype once T is one, which is what the Media column of the test
// tables needs.
Q_DECLARE_METATYPE(MediaRef)

class TestTwittPage : public QObject
{
    Q_OBJECT

private slots:
    void reads_items_data();
    void reads_items();
    void not_well_formed_data();
    void not_well_formed();
    void entity_bomb_fails_fast();
    void charset_data();
    void charset();
    void over_the_bounds_data();
    void over_the_bounds();
    void missing_file_raises();
    void page_is_released();
    void paging_counts_data();
    void paging_counts();
    void reads_media_data();
    void reads_media();
    void reads_languages_data();
    void reads_languages();
};

namespace {

QString fixture(const QString& name)
{
    // The macro has to be a string literal, since it is joined to "/rss/" by the compiler.
    return QStringLiteral(DORV_FIXTURES_DIR "/rss/") + name;
}

// Reads items until the page ends or raises; `error` gets the message and the items before it stay.
Items read_all(const QString& path, QString* error)
{
    Items items;
    // Loading sits inside the try as well, so a page refused as a whole gives no items and a
    // message. Without a raise `error` is left untouched, and the caller's empty string stays
    // empty.
    try {
        TwittPage page(path);
        // One item is reused for all calls, so next() has to overwrite each field. In
        // missing_guid.xml the second item has no description; text left over from the first would
        // show up as "no guid here".
        TTwittItem item;
        while (page.next(item))
            items << QStringList{item.description, item.pubDate, item.guid};
    } catch (const DorvError& e) {
        *error = e.message();
    }
    return items;
}

} // namespace

void TestTwittPage::reads_items_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Items>("items");
    QTest::addColumn<QString>("error"); // part of the message of the error that ends the page, if any

    const QString date = QStringLiteral("Tue, 15 Dec 2026 14:03:05 +0000");
    // Built from its code point, because in the source a literal no-break space looks like a plain
    // one.
    const QString nbsp(QChar(0x00A0));

    QTest::newRow("items in document order, children by name")
        << "page.xml"
        << Items{{"abc: first", date, "abc/statuses/2"},
                 {QStringLiteral("abc: مرحبا second"), "Mon, 14 Dec 2026 09:00:00 +0000", "abc/statuses/1"}}
        << QString();
    // Inside CDATA "&amp;" is five plain characters and <b> is no tag, so both come through
    // unchanged.
    QTest::newRow("CDATA is taken as it stands")
        << "cdata.xml" << Items{{"abc: <b>not markup</b> & not an &amp; entity", date, "1"}} << QString();
    // U+1F319 lies beyond the range of one QChar and becomes a surrogate pair, hence fromUcs4().
    QTest::newRow("entities and character references")
        << "entities.xml"
        << Items{{QStringLiteral("Tom & Jerry <3 \"q\" 's مرحبا ") + QString::fromUcs4(U"\U0001F319"), date, "a&b"}}
        << QString();
    QTest::newRow("missing or empty children give empty text")
        << "missing_guid.xml" << Items{{"no guid here", "", ""}, {"", "", "2"}} << QString();
    // The two good items are still handed out: markup in a field is found by next(), not at load.
    // Compare over_the_bounds(), where a page yields nothing at all.
    QTest::newRow("markup in a description raises when reached")
        << "markup.xml" << Items{{"one", "", "1"}, {"two", "", "2"}} << "\"description\"";
    // Not every node after the first item: a link, an entry or a comment there is no item.
    QTest::newRow("only elements named item are items")
        << "non_item.xml" << Items{{"one", "", "1"}, {"two", "", "2"}} << QString();
    QTest::newRow("text and CDATA side by side are joined")
        << "text_and_cdata.xml" << Items{{"a ]]>b <i>& c d", "", "1"}} << QString();
    // A well-formed document of another kind is refused with a message that says what it is, here
    // and in the three rows that follow; an unknown kind is named by its document element.
    QTest::newRow("an Atom feed is no RSS page") << "atom.xml" << Items{} << "not an RSS page: it is an Atom feed";
    QTest::newRow("an RDF document is no RSS page") << "rdf.xml" << Items{} << "not an RSS page: it is an RDF document";
    QTest::newRow("an XHTML page is no RSS page") << "xhtml.xml" << Items{} << "not an RSS page: it is an HTML page";
    QTest::newRow("an XML error page is no RSS page")
        << "error_page.xml" << Items{} << "not an RSS page: it is an XML document (document element \"hash\")";
    QTest::newRow("a comment in a field raises") << "comment.xml" << Items{{"one", "", "1"}} << "\"description\"";
    // Text that has more than white space in it is not trimmed: the two spaces on either side and
    // the tabs around the guid stay.
    QTest::newRow("white space between elements is dropped, inside text kept")
        << "whitespace.xml" << Items{{"  spaced text  ", "", "\t1\t"}} << QString();
    // U+00A0 is not white space in XML, so a field holding nothing else is still text and must not
    // be dropped as blank.
    QTest::newRow("no-break spaces are text")
        << "nbsp.xml" << Items{{nbsp + nbsp, "", nbsp}, {nbsp + " " + nbsp, "", "2"}} << QString();
    QTest::newRow("channel without items") << "no_items.xml" << Items{} << QString();
    QTest::newRow("root without child") << "no_child.xml" << Items{} << QString();
    // The root's first child counts as the channel whatever kind of node it is. A comment there
    // has no items below it, so the page reads as empty and raises nothing.
    QTest::newRow("a comment first in the root is taken as the channel")
        << "comment_before_channel.xml" << Items{} << QString();
    // The reference adds no text and raises no error; the item comes out with an empty description
    // and its guid.
    QTest::newRow("an external entity is never fetched") << "external_entity.xml" << Items{{"", "", "1"}} << QString();
}

void TestTwittPage::reads_items()
{
    QFETCH(QString, file);
    QFETCH(Items, items);
    QFETCH(QString, error);

    QString raised;
    QCOMPARE(read_all(fixture(file), &raised), items);
    // The two cases need separate checks: contains() with an empty string is true for any message,
    // so an unexpected error would pass.
    if (error.isEmpty())
        QCOMPARE(raised, QString());
    else
        QVERIFY2(raised.contains(error), qPrintable(raised));
}

void TestTwittPage::not_well_formed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("position");

    QTest::newRow("not XML") << "not_xml.xml"
                             << "line 1, column 1";
    // The exact column is left open here; the row fixes just the line.
    QTest::newRow("tags that do not match") << "broken.xml"
                                            << "line 3, column";
    QTest::newRow("empty file") << "empty.xml"
                                << "line 1, column";
}

void TestTwittPage::not_well_formed()
{
    QFETCH(QString, file);
    QFETCH(QString, position);
    try {
        TwittPage page(fixture(file));
        // next() is not called in this test, so the error has to come from loading the page.
        QFAIL("the page loaded");
    } catch (const DorvError& e) {
        // The message must give the place in the document as well as the file's name, so that a
        // bad page can be traced from the message alone.
        QVERIFY2(e.message().contains(position), qPrintable(e.message()));
        QVERIFY2(e.message().contains(file), qPrintable(e.message()));
    }
}

void TestTwittPage::entity_bomb_fails_fast()
{
    // Entities defined by other entities can grow exponentially from a small file. The page must
    // end in an error without a single item, before the growth uses up time or memory.
    QElapsedTimer timer;
    timer.start();
    QString raised;
    // The very page the stand-in service sends for its bomb fault.
    const Items items = read_all(QStringLiteral(DORV_SOURCE_DIR "/timeline-service/pages/bomb.xml"), &raised);
    QVERIFY(items.isEmpty());
    QVERIFY2(!raised.isEmpty(), "the bomb was expanded");
    QVERIFY2(timer.elapsed() < 20000, qPrintable(raised)); // a hang bound, not a speed test
}

void TestTwittPage::charset_data()
{
    QTest::addColumn<QByteArray>("declaration");
    // What the test passes to TwittPage as the charset; the next column is how the bytes are
    // really written. Where the two differ, the passed charset must lose.
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("encoding"); // of the file's bytes

    QTest::newRow("no declaration: the server's charset") << QByteArray() << "windows-1256"
                                                          << "windows-1256";
    // A declaration that names no encoding settles nothing, so the charset passed in still counts.
    QTest::newRow("an XML declaration without encoding") << QByteArray("<?xml version=\"1.0\"?>") << "ISO-8859-6"
                                                         << "ISO-8859-6";
    // ISO-8859-1 gives a character to each byte, so using it here would raise no error and just
    // yield wrong letters; the comparison of the text is what catches it.
    QTest::newRow("the page's own declaration wins")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1256\"?>") << "ISO-8859-1"
        << "windows-1256";
    QTest::newRow("no charset anywhere: UTF-8") << QByteArray() << ""
                                                << "UTF-8";
    // An unknown name is treated like none; it does not make the page fail.
    QTest::newRow("an unknown charset: UTF-8") << QByteArray() << "x-no-such-charset"
                                               << "UTF-8";
}

// The text is Arabic, whose letters are different bytes in each of these encodings.
void TestTwittPage::charset()
{
    QFETCH(QByteArray, declaration);
    QFETCH(QString, charset);
    QFETCH(QString, encoding);

    const QString text = QStringLiteral("مرحبا بالعالم");
    // Qt knows the Unicode encodings and Latin-1 itself and needs ICU for others such as
    // windows-1256. The check below stops the row when this Qt cannot write the encoding.
    QStringEncoder encoder(encoding.toLatin1().constData());
    QVERIFY(encoder.isValid());
    const QByteArray body = encoder.encode(QStringLiteral("<rss version=\"2.0\"><channel><item><description>%1"
                                                          "</description><guid>1</guid></item></channel></rss>")
                                               .arg(text));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("temp.qelheadlines.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The declaration is plain ASCII, which has the same bytes in each encoding used here, so it
    // can go in front of the encoded body as it is.
    file.write(declaration + body);
    // Closing flushes the buffer; TwittPage opens the file by name and must find it whole.
    file.close();

    TwittPage page(file.fileName(), charset);
    TTwittItem item;
    QVERIFY(page.next(item));
    QCOMPARE(item.description, text);
}

void TestTwittPage::over_the_bounds_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("error");

    const QByteArray head = "<?xml version=\"1.0\"?>\n";
    // A good item placed first in each page. It shows that a refusal covers the whole page, since
    // the test expects no items at all, not even this one.
    const QByteArray item = "<item><description>fine</description><guid>1</guid></item>";
    // Takes `head` by reference, so it is for use within this function.
    const auto rss = [&](const QByteArray& items) { return head + "<rss><channel>" + items + "</channel></rss>"; };

    // One character past the limit of 65,536. The message counts items from 1, so the long one
    // after the good one is item 2.
    QTest::newRow("an item's text of 64k characters and one")
        << rss(item + "<item><description>" + QByteArray(max_field_chars + 1, 'x') + "</description></item>")
        << "Item 2 of the page: \"description\" is longer than 65,536 characters; the page is refused";
    // A 4,000-character entity used 9,000 times: a page of 40 KB that would expand to 36 million.
    QByteArray refs;
    for (int i = 0; i < 9000; ++i)
        refs += "&e;";
    // 4,000 times 9,000 is 36,000,000, past the limit of 33,554,432, while the file itself stays
    // far below it. The description is over the limit for one field too, but the expected message
    // is the one about expansion.
    QTest::newRow("entities that expand past the page's text")
        << (head + "<!DOCTYPE rss [<!ENTITY e \"" + QByteArray(4000, 'e') + "\">]><rss><channel>" + item +
            "<item><description>" + refs + "</description></item></channel></rss>")
        << "expands to more than 33,554,432 characters of text; it is refused";
    // The filler alone is as long as the cap, so the markup around it takes the file over. Its
    // text would break the field limit as well; the message shows that the file's size is judged
    // before that.
    QTest::newRow("a file over the download cap")
        << rss(item + "<item><description>" + QByteArray(max_page_bytes, 'x') + "</description></item>")
        << "is larger than 33,554,432 bytes; it is refused";
}

// A page over a bound is refused as a whole, before any of its items is handed out.
void TestTwittPage::over_the_bounds()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("temp.qelheadlines.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(page);
    file.close();

    QElapsedTimer timer;
    timer.start();
    QString raised;
    QCOMPARE(read_all(file.fileName(), &raised), Items{});
    QVERIFY2(raised.contains(error), qPrintable(raised));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(raised)); // a hang bound, not a speed test
}

// A file that cannot be found raises like a page that cannot be parsed, with the file's name in
// the message.
void TestTwittPage::missing_file_raises()
{
    QString raised;
    QVERIFY(read_all(fixture(QStringLiteral("no_such_page.xml")), &raised).isEmpty());
    QVERIFY2(raised.contains(QStringLiteral("no_such_page.xml")), qPrintable(raised));
}

// The page holds nothing of its file once loaded: the file can go and the next page comes fresh.
void TestTwittPage::page_is_released()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("temp.qelheadlines.xml"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("page.xml")), path));
    // Loaded before the file is swapped, so it has to keep giving the items of page.xml.
    TwittPage first(path);
    // QFile::copy() does not overwrite, so the old file has to go before another can take its
    // path.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::copy(fixture(QStringLiteral("cdata.xml")), path));
    TwittPage second(path);

    TTwittItem item;
    QVERIFY(first.next(item));
    // The guid of page.xml, read after the path already holds cdata.xml.
    QCOMPARE(item.guid, QStringLiteral("abc/statuses/2"));
    QVERIFY(second.next(item));
    QCOMPARE(item.guid, QStringLiteral("1"));
    QVERIFY(!second.next(item));
}

using Counts = QList<qint64>; // total, per page, start index, fetched, resume page

void TestTwittPage::paging_counts_data()
{
    QTest::addColumn<QByteArray>("channel"); // the channel's elements besides its one item
    QTest::addColumn<Counts>("counts");
    const QByteArray os = "opensearch:";
    // -1 stands for a count the page does not give; a real count is never negative, so the two
    // cannot be mixed up.
    QTest::newRow("none") << QByteArray() << Counts{-1, -1, -1, -1, -1};
    QTest::newRow("OpenSearch") << QByteArray("<" + os + "totalResults>9000</" + os + "totalResults><" + os +
                                              "itemsPerPage>59</" + os + "itemsPerPage><" + os + "startIndex>60</" +
                                              os + "startIndex>")
                                << Counts{9000, 59, 60, -1, -1};
    // The blanks around 12 are dropped, and a count that follows the items is found as well as one
    // before them.
    QTest::newRow("after the items") << QByteArray("<item><guid>x</guid></item><" + os + "totalResults> 12 </" + os +
                                                   "totalResults>")
                                     << Counts{12, -1, -1, -1, -1};
    QTest::newRow("a resumed walk")
        << QByteArray("<walk:fetchedResults>8100</walk:fetchedResults><walk:resumePage>81</walk:resumePage>")
        << Counts{-1, -1, -1, 8100, 81};
    // Only the namespace makes the count: a feed's own element of that name is not one.
    QTest::newRow("no namespace") << QByteArray("<totalResults>5</totalResults>") << Counts{-1, -1, -1, -1, -1};
    QTest::newRow("not a number") << QByteArray("<" + os + "totalResults>many</" + os + "totalResults>")
                                  << Counts{-1, -1, -1, -1, -1};
    // Passed on as it stands, -3 would be a third kind of value besides a count and -1; it is read
    // as no count.
    QTest::newRow("negative") << QByteArray("<" + os + "totalResults>-3</" + os + "totalResults>")
                              << Counts{-1, -1, -1, -1, -1};
}

// What a page says of the whole timeline is read whatever its place, and a count that does not
// read is no count; the items are read as ever.
void TestTwittPage::paging_counts()
{
    QFETCH(QByteArray, channel);
    QFETCH(Counts, counts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("temp.qelheadlines.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The prefixes used by the rows are bound on the root here, and a first item is put before the
    // row's own elements, so that even the row named "none" has an item to read.
    file.write("<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:opensearch=\"" + opensearch_namespace.toUtf8() +
               "\" xmlns:walk=\"" + walk_namespace.toUtf8() +
               "\"><channel><title>t</title><item><guid>first</guid></item>" + channel + "</channel></rss>\n");
    file.close();

    TwittPage page(path);
    // Asked for before the first next(), so counts that stand after the items must be known
    // without walking through them.
    const TwittPageCounts& c = page.counts();
    // The outer parentheses keep the commas in the braces from being taken as separate macro
    // arguments. The order is that of the Counts columns.
    QCOMPARE((Counts{c.total_results, c.items_per_page, c.start_index, c.fetched_results, c.resume_page}), counts);
    TTwittItem item;
    QVERIFY(page.next(item));
    QCOMPARE(item.guid, QStringLiteral("first"));
    // One row brings a second item of its own, and reading it first keeps the end-of-page check
    // below true for all rows.
    if (channel.contains("<item>"))
        QVERIFY(page.next(item));
    QVERIFY(!page.next(item));
}

void TestTwittPage::reads_media_data()
{
    QTest::addColumn<QString>("item"); // the children of one item, after its description
    QTest::addColumn<QString>("link");
    QTest::addColumn<Media>("media");

    // The expected entries below list address, type, medium and alternative text, in that order.
    const QString a = QStringLiteral("https://files.example/a.jpg");
    const QString b = QStringLiteral("https://files.example/b.mp4");
    QTest::newRow("no media") << "<guid>1</guid>" << QString() << Media{};
    QTest::newRow("link only") << "<link> https://x.example/@a/1 </link>"
                               << "https://x.example/@a/1" << Media{};
    // "image/jpeg" gives the medium "image". The next row shows that "application/pdf" gives none,
    // though the file is still kept.
    QTest::newRow("an enclosure: medium from its type")
        << QStringLiteral("<enclosure url='%1' length='0' type='image/jpeg'/>").arg(a) << QString()
        << Media{{a, "image/jpeg", "image", ""}};
    QTest::newRow("an enclosure of another type has no medium")
        << QStringLiteral("<enclosure url='%1' type='application/pdf'/>").arg(a) << QString()
        << Media{{a, "application/pdf", "", ""}};
    // The medium is written "Video" and expected as "video", so its case is folded; the type is
    // given too.
    QTest::newRow("media:content with its description")
        << QStringLiteral("<media:content url='%1' type='video/mp4' medium='Video'><media:description type='plain'>"
                          "Boats &amp; gulls</media:description></media:content>")
               .arg(b)
        << QString() << Media{{b, "video/mp4", "video", "Boats & gulls"}};
    QTest::newRow("media:title when there is no description")
        << QStringLiteral("<media:content url='%1'><media:title>الميناء</media:title></media:content>").arg(a)
        << QString() << Media{{a, "", "", QStringLiteral("الميناء")}};
    // The title comes first in the document and still loses, so the choice does not depend on
    // order.
    QTest::newRow("description wins over title")
        << QStringLiteral("<media:content url='%1'><media:title>t</media:title><media:description>d"
                          "</media:description></media:content>")
               .arg(a)
        << QString() << Media{{a, "", "", "d"}};
    // Files are matched by address. The third element repeats a.jpg, so it adds its text "alt a"
    // to the entry already there and makes no new one; a.jpg therefore stays ahead of b.mp4.
    QTest::newRow("enclosure and media:content of one file are one, in document order")
        << QStringLiteral("<enclosure url='%1' type='image/jpeg'/><media:content url='%2' type='video/mp4' "
                          "medium='video'/><media:content url='%1' type='image/jpeg' medium='image'>"
                          "<media:description>alt a</media:description></media:content>")
               .arg(a, b)
        << QString() << Media{{a, "image/jpeg", "image", "alt a"}, {b, "video/mp4", "video", ""}};
    // With no copy marked as default the first one stands for the group; the thumbnail and the
    // second copy are left out.
    QTest::newRow("media:group is one file: its first copy")
        << QStringLiteral("<media:group><media:content url='%1' medium='image'/><media:thumbnail url='x'/>"
                          "<media:content url='%2'/></media:group>")
               .arg(a, b)
        << QString() << Media{{a, "", "image", ""}};
    // isDefault beats position, so a.jpg is chosen over the copy before it. The same b.mp4 after
    // the group is a file of its own, and its empty type shows that nothing was kept from the copy
    // passed over, which had image/webp.
    QTest::newRow("media:group is one file: its default copy")
        << QStringLiteral("<media:group><media:content url='%2' type='image/webp'/><media:content url='%1' "
                          "type='image/png' isDefault='true'><media:description>alt</media:description>"
                          "</media:content></media:group><media:content url='%2'/>")
               .arg(a, b)
        << QString() << Media{{a, "image/png", "image", "alt"}, {b, "", "", ""}};
    // Elements are known by namespace and local name, so the unusual prefix m2 makes no
    // difference.
    QTest::newRow("the old namespace without its slash")
        << QStringLiteral("<m2:content xmlns:m2='http://search.yahoo.com/mrss' url='%1' medium='audio'/>").arg(a)
        << QString() << Media{{a, "", "audio", ""}};
    QTest::newRow("another namespace's content is no media")
        << QStringLiteral("<x:content xmlns:x='urn:other' url='%1'/>").arg(a) << QString() << Media{};
    QTest::newRow("no address, or a blank one, is no media")
        << "<enclosure type='image/png'/><media:content url='  '/>" << QString() << Media{};
    // An inner element is dropped with its text: "a<b>b</b>c" becomes "ac" and the link loses its
    // "1". Unlike markup in an item's description, this does not raise.
    QTest::newRow("markup in a link or alt text is left out, the walk goes on")
        << QStringLiteral("<link>https://x.example/<b>1</b></link><media:content url='%1'><media:description>"
                          "a<b>b</b>c</media:description></media:content>")
               .arg(a)
        << "https://x.example/" << Media{{a, "", "", "ac"}};
    // Neither ".." nor "%2F" is resolved or decoded here; code that uses such an address gets it
    // exactly as the feed wrote it.
    QTest::newRow("addresses are kept as written, odd ones too")
        << "<enclosure url='https://h.example/../a%2Fb/..%2F..%2Fetc/passwd?x=1#f' type='image/png'/>" << QString()
        << Media{{"https://h.example/../a%2Fb/..%2F..%2Fetc/passwd?x=1#f", "image/png", "image", ""}};
    // 70 files go in and numbers 0 to 63 come out. The last six are dropped silently; the page
    // still reads on.
    QString many;
    for (int i = 0; i < 70; ++i)
        many += QStringLiteral("<enclosure url='https://h.example/%1.png'/>").arg(i);
    Media first64;
    for (int i = 0; i < 64; ++i)
        first64 << MediaRef{QStringLiteral("https://h.example/%1.png").arg(i), "", "", ""};
    QTest::newRow("at most 64 files an item") << many << QString() << first64;
}

void TestTwittPage::reads_media()
{
    QFETCH(QString, item);
    QFETCH(QString, link);
    QFETCH(Media, media);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // arg() does not search the text it inserts for markers, so the "%2F" in one row's address
    // stays as it is. The second item has no media and is there to show leftovers from the first.
    file.write(QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><rss version='2.0' "
                              "xmlns:media='http://search.yahoo.com/mrss/'><channel><title>t</title>"
                              "<item><description>text</description>%1</item>"
                              "<item><description>next</description><guid>2</guid></item></channel></rss>")
                   .arg(item)
                   .toUtf8());
    file.close();

    TwittPage page(path);
    TTwittItem read;
    QVERIFY(page.next(read));
    QCOMPARE(read.description, QStringLiteral("text"));
    QCOMPARE(read.link, link);
    QCOMPARE(read.media, media);
    // What the first item held never reaches the next.
    QVERIFY(page.next(read));
    QCOMPARE(read.guid, QStringLiteral("2"));
    QCOMPARE(read.media, Media{});
    QVERIFY(!page.next(read));
}

void TestTwittPage::reads_languages_data()
{
    QTest::addColumn<QString>("item"); // the children of one item, after its description
    QTest::addColumn<QStringList>("languages");
    QTest::newRow("none") << "<guid>1</guid>" << QStringList{};
    QTest::newRow("one") << "<dc:language>th</dc:language>" << QStringList{"th"};
    // Blanks at the ends go, while the order and the case of the tags are kept.
    QTest::newRow("three in the source's order, blanks trimmed")
        << "<dc:language>th</dc:language><dc:language> en-US </dc:language><dc:language>zh-Hant-TW</dc:language>"
        << QStringList{"th", "en-US", "zh-Hant-TW"};
    QTest::newRow("a repeated one once") << "<dc:language>ar</dc:language><dc:language>ar</dc:language>"
                                         << QStringList{"ar"};
    // Refused in turn: a blank inside, quotes and angle brackets once the entities are decoded, a
    // leading hyphen, a part of 13 letters where a language tag allows 8, and empty text. Each is
    // skipped by itself, so "fa" among them is still found.
    QTest::newRow("what is no language tag is left out")
        << "<dc:language>en "
           "us</dc:language><dc:language>&quot;&gt;&lt;script&gt;</dc:language><dc:language>-en</dc:language>"
           "<dc:language>toolongsubtag</dc:language><dc:language>fa</dc:language><dc:language></dc:language>"
        << QStringList{"fa"};
    // The namespace decides: neither an element without one nor one from another namespace is
    // taken, though both have the right local name.
    QTest::newRow("the channel's own language element is not the item's")
        << "<language>fr</language><x:language xmlns:x='urn:other'>de</x:language>" << QStringList{};
    // The text on both sides of the inner element is joined, so "e", "n" give "en" and the "x" is
    // lost.
    QTest::newRow("markup inside is left out, the walk goes on")
        << "<dc:language>e<b>x</b>n</dc:language><guid>1</guid>" << QStringList{"en"};
    QString many;
    QStringList first8;
    // The tags are all different, so it is the limit and not the dropping of repeats that cuts x0
    // to x11 down to x0 to x7.
    for (int i = 0; i < 12; ++i) {
        many += QStringLiteral("<dc:language>x%1</dc:language>").arg(i);
        if (i < 8)
            first8 << QStringLiteral("x%1").arg(i);
    }
    QTest::newRow("at most 8 an item") << many << first8;
}

// Each item's dc:language elements, as the timeline service writes one for each language of a post.
void TestTwittPage::reads_languages()
{
    QFETCH(QString, item);
    QFETCH(QStringList, languages);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The channel carries a language of its own, "en-us", which must not turn up in the list of an
    // item, not even one that names none.
    file.write(QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><rss version='2.0' xmlns:dc='%1'><channel>"
                              "<title>t</title><language>en-us</language>"
                              "<item><description>text</description>%2</item>"
                              "<item><description>next</description><guid>2</guid></item></channel></rss>")
                   .arg(dublin_core_namespace, item)
                   .toUtf8());
    file.close();

    TwittPage page(path);
    TTwittItem read;
    QVERIFY(page.next(read));
    QCOMPARE(read.description, QStringLiteral("text"));
    QCOMPARE(read.languages, languages);
    QVERIFY(page.next(read));
    // The same object is read into twice, so a list that was not cleared would still hold the
    // first item's languages.
    QCOMPARE(read.languages, QStringList{});
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTwittPage)
#include "test_twitt_page.moc"
