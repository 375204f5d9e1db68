/*
 * Builds a set of random and hand-picked texts and search texts once, then runs each search text
 * twice against real archives, through search_twitts and through a raw LIKE query, and compares
 * the rows. initTestCase fills m_rows and m_patterns, and the test only reads them afterwards. The
 * test runs once for each Build value, in a folder of its own: create the archive, add the rows,
 * change them over a raw connection, add the index if that build calls for it, then search. It
 * ends by checking which plans the searches used, since equal rows alone would not show that the
 * index took part.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/dorv_error.h"
#include "support/random_texts.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

// search_twitts against the plain LIKE scan it stands in for: for a few thousand texts, over a
// fixture of a few thousand rows, both must find the same rows.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void same_rows_as_like_data();
    void same_rows_as_like();

private:
    std::unique_ptr<TempCurrentFolder> m_dir;
    QList<QVariant> m_rows; // the fixture's texts; null for a row whose text is NULL
    QStringList m_patterns;
};

namespace {

// How the archive under test comes by its index. The value travels through the int column "build"
// and also names the archive's folder, so values must stay distinct.
enum class Build
{
    triggers,     // the index is filled by its triggers as rows come in, change and go
    init_archive, // the rows come first; init_archive adds the index and fills it from them
    no_index,
};

// Pieces of text the rows and the search texts are made of.
const QStringList& pieces()
{
    // Built on the first call and kept, so the returned reference stays valid. No piece is empty,
    // which the cut at a random length in initTestCase relies on.
    static const QStringList list = [] {
        QStringList l;
        for (const char* s :
             {// ASCII in every case, and the characters that mean something to LIKE, FTS5 or SQL
              "the", "The", "THE", "tHe", "hello", "Hello", "HELLO", "world", "abc", "ABC", "aBc", "xyz", "quiz",
              "it's", "'", "''", "\"", "\"\"", "%", "100%", "_", "a_b", "__", ";", "a;b", "--", "AND", "OR", "NOT",
              "NEAR", "*", "^", "(", ")", ":", "+", "-", "\\", "@user", "#tag", "http://t.co/x",
              // Arabic with diacritics and tatweel
              "مرحبا", "مَرْحَبًا", "الله", "الـــلـه", "السلام", "عليكم", "كتاب", "كِتَاب", "ـ", "ال", "لا", "ا", "في", "من",
              "صباح", "الخير", "١٢٣",
              // Latin with accents, composed and decomposed; letters with special case rules
              "École", "école", "ÉCOLE", "e\u0301cole", "naïve", "NAÏVE", "über", "Über", "ß", "SS", "İstanbul", "ı",
              "\u212A", "Å", "ﬁ",
              // Greek
              "Σίσυφος", "σίσυφος", "ΣΊΣΥΦΟΣ", "αβγ", "ΑΒΓ", "ς",
              // emoji, also made of several code points
              "😀", "😀😀", "👍🏽", "🇸🇦", "👩‍👩‍👧", "❤️"})
            l << QString::fromUtf8(s);
        return l;
    }();
    return list;
}

QString separator(Rng& rng)
{
    // Repeats are weights: a single space comes up 3 times in 7, and the empty entry runs two
    // pieces together into one word.
    static const QStringList list = {" ", " ", " ", "", "  ", "\n", ", "};
    return list.at(below(rng, int(list.size())));
}

QString make_row(Rng& rng)
{
    QString text;
    // 0 to 11 pieces, so some rows are empty texts.
    const int count = below(rng, 12);
    for (int i = 0; i < count; ++i)
        text += (i ? separator(rng) : QString()) + pick(rng, pieces());
    return text;
}

QString flip_ascii_case(Rng& rng, QString text)
{
    for (QChar& c : text) {
        // Only ASCII letters are flipped, because SQLite's LIKE by default ignores case for those
        // alone. "the" turned into "tHE" must still find its row, while a flipped "É" would change
        // what LIKE finds.
        if (c.unicode() < 128 && c.isLetter() && below(rng, 2) == 0)
            c = c.isUpper() ? c.toLower() : c.toUpper();
    }
    return text;
}

// Some characters become '_', and '%' goes in between some others.
QString add_wildcards(Rng& rng, const QList<uint>& points)
{
    QString text;
    for (const uint point : points) {
        // Both changes keep the source row a match: '%' may stand for nothing, and '_' takes the
        // place of exactly one character. "hello" may become "h_l%lo", for example.
        if (below(rng, 10) == 0)
            text += QLatin1Char('%');
        if (below(rng, 7) == 0) {
            text += QLatin1Char('_');
            continue;
        }
        const char32_t c = point;
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

// A piece of a row, cut at characters, not UTF-16 units.
QList<uint> row_piece(Rng& rng, const QString& row)
{
    const QList<uint> points = row.toUcs4();
    if (points.isEmpty())
        return {};
    const int start = below(rng, int(points.size()));
    // Between 1 and 12 characters, and never past the end: with 8 characters and a start of 5,
    // qMin gives 3, so the length is 1 to 3.
    const int length = 1 + below(rng, qMin<int>(12, int(points.size()) - start));
    return points.mid(start, length);
}

// No points give a null QString, so a piece of an empty row becomes a null search text.
QString from_points(const QList<uint>& points)
{
    QString text;
    for (const uint point : points) {
        const char32_t c = point;
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

} // namespace

void TestSearch::initTestCase()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());

    // The fixed seed makes a failure repeatable. All draws share this one generator, so adding or
    // moving a draw changes every row and search text made after it.
    Rng rng(20240611);
    for (int i = 0; i < 2500; ++i)
        m_rows << make_row(rng);
    // Empty and NULL are different cases: LIKE '%%' finds an empty text but not a NULL one. These
    // fixed rows follow the 2500 random ones, and the draws below stay under 2500, so they never
    // pick them.
    m_rows << QString::fromLatin1("") << QString::fromLatin1("") << QVariant() << QVariant();
    m_rows << QString(3000, QLatin1Char('a')) + QStringLiteral("needle");
    m_rows << QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after the NUL");

    // Splitting at an empty separator gives one entry per character, plus an empty one at each
    // end, which SkipEmptyParts drops.
    const QStringList arabic_letters =
        QString::fromUtf8("ابتثجحخدذرزسشصضطظعغفقكلمنهويةىءأإآ ـَُِّْ").split(QString(), Qt::SkipEmptyParts);
    QStringList patterns;
    for (int i = 0; i < 700; ++i)
        patterns << from_points(row_piece(rng, m_rows.at(below(rng, 2500)).toString()));
    for (int i = 0; i < 400; ++i)
        patterns << flip_ascii_case(rng, from_points(row_piece(rng, m_rows.at(below(rng, 2500)).toString())));
    for (int i = 0; i < 400; ++i)
        patterns << add_wildcards(rng, row_piece(rng, m_rows.at(below(rng, 2500)).toString()));
    for (int i = 0; i < 300; ++i) {
        QString text = pick(rng, pieces());
        for (int k = below(rng, 3); k > 0; --k)
            text += separator(rng) + pick(rng, pieces());
        // left() counts UTF-16 units, so the cut can halve an emoji and leave a lone surrogate at
        // the end. At least one unit is kept.
        patterns << flip_ascii_case(rng, text.left(1 + below(rng, int(text.size()))));
    }
    for (int i = 0; i < 200; ++i) {
        QString text;
        for (int k = 1 + below(rng, 2); k > 0; --k)
            text += arabic_letters.at(below(rng, int(arabic_letters.size())));
        patterns << text;
    }
    for (const char* s : {"",
                          "%",
                          "_",
                          "%%",
                          "___",
                          "'",
                          "\"",
                          "\"\"\"",
                          ";",
                          "' OR '1'='1",
                          "the%the",
                          "t_e",
                          "%the%",
                          "HE_LO",
                          "abc",
                          "ABC",
                          "ÉCO",
                          "éco",
                          "σίσ",
                          "ΣΊΣ",
                          "kelvin",
                          "😀",
                          "😀😀",
                          "😀😀😀",
                          "👍🏽",
                          "مر",
                          "مرح",
                          "الله",
                          "ـ",
                          "ـــ",
                          "لـــلـ",
                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaneedle",
                          "a_a_a_a_a%needle",
                          "AND",
                          "\"AND\"",
                          "NEAR(",
                          "x*",
                          "http://t.co/",
                          "after the",
                          "before"})
        patterns << QString::fromUtf8(s);
    // The null text, texts with a NUL inside or in front, and halves of surrogate pairs:
    // search_twitts must answer these as LIKE does too, without throwing.
    patterns << QString() << QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("zzz")
             << QChar(u'\0') + QStringLiteral("the") << QChar(0xD83D) + QStringLiteral("the") // lone surrogate
             << QStringLiteral("hello") + QChar(0xDE00);
    m_patterns = patterns;
}

void TestSearch::cleanupTestCase()
{
    m_dir.reset();
}

void TestSearch::same_rows_as_like_data()
{
    QTest::addColumn<int>("build");
    QTest::newRow("index kept by its triggers") << int(Build::triggers);
    QTest::newRow("index added by init_archive") << int(Build::init_archive);
    QTest::newRow("archive without the index") << int(Build::no_index);
}

void TestSearch::same_rows_as_like()
{
    QFETCH(int, build);
    const QString folder = m_dir->file_path(QString::number(build));
    QVERIFY(QDir().mkpath(folder));
    // archive_open takes no path, so the current folder must be the one that holds this build's
    // archive.
    QVERIFY(QDir::setCurrent(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("Twitts.mdb"));
    // Only the triggers build asks for the index here, before there are rows.
    create_archive(path, Build(build) == Build::triggers);

    TwittArchive archive;
    archive.archive_open();
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_rows.at(i).isNull())
            archive.add_twitt("abc", "d", m_rows.at(i).toString(), QString::number(i));
    }
    archive.archive_close();

    // Rows that change and go after they were added, and null texts, which add_twitt never writes.
    {
        // The block ends this connection before init_archive and the searches open the file.
        RawConnection change(path);
        QVERIFY(change.exec("INSERT INTO twitt (dorv_person, dorv_guid) VALUES ('abc', 'null 1'), ('abc', 'null 2')"));
        // The order matters where the conditions overlap: id 527 is 17 * 31, so its text is
        // changed first and then set to NULL. With the triggers build, these statements also test
        // that the index follows updates and deletes.
        QVERIFY(change.exec("UPDATE twitt SET dorv_twitt = upper(dorv_twitt) || ' changed' WHERE id % 17 = 0"));
        QVERIFY(change.exec("UPDATE twitt SET dorv_twitt = NULL WHERE id % 31 = 0"));
        QVERIFY(change.exec("UPDATE twitt SET dorv_twitt = 'was null' WHERE id % 31 = 1 AND dorv_twitt IS NULL"));
        QVERIFY(change.exec("DELETE FROM twitt WHERE id % 13 = 0"));
    }
    // The index is filled from the rows as the changes left them, NULL texts and gaps included.
    // IndexAdded confirms that there was none before.
    if (Build(build) == Build::init_archive)
        QCOMPARE(init_archive(path).action, ArchiveInit::IndexAdded);

    archive.archive_open();
    RawConnection plain_connection(path);
    QSqlQuery plain(plain_connection.db());
    // '%' and '_' inside the search text stay wildcards, so search_twitts must treat them so:
    // "t_e" finds "the". A NULL bound here would make the whole pattern NULL and match nothing,
    // hence the empty text bound for a null one.
    QVERIFY(plain.prepare(QStringLiteral("SELECT dorv_twitt FROM twitt WHERE dorv_twitt LIKE '%' || ? || '%'")));

    QMap<QString, int> plans;
    for (const QString& pattern : std::as_const(m_patterns)) {
        // The grid shows a null text as typed: empty.
        plain.bindValue(0, pattern.isNull() ? QString::fromLatin1("") : pattern);
        QVERIFY(plain.exec());
        const QStringList expected = texts(plain);

        QSqlQuery result;
        try {
            result = archive.search_twitts(pattern);
        } catch (const DorvError& e) {
            QFAIL(qPrintable(QStringLiteral("search text \"%1\": %2").arg(pattern, e.message())));
        }
        QVERIFY(result.isActive());
        QVERIFY(!result.isForwardOnly());
        QCOMPARE(result.record().count(), 1);
        QCOMPARE(result.record().fieldName(0), QStringLiteral("dorv_twitt"));
        // Read after each search, as the next one replaces it.
        ++plans[archive.last_search_plan()];
        const QStringList found = texts(result);
        // QCOMPARE leaves the function on a mismatch and does not name the search text, so it is
        // printed first.
        if (found != expected)
            qWarning() << "search text" << pattern << "plan" << archive.last_search_plan();
        QCOMPARE(found, expected);
    }
    // Releases the raw statement while its connection is still open. The search results went with
    // their loop turns, so none outlives archive_close.
    plain = QSqlQuery();
    archive.archive_close();

    qInfo() << "plans used:" << plans;
    // Without an index, any plan but "scan" is a failure. With one, each of the three plans must
    // have served more than 20 search texts, or the comparison would have proved little about it.
    if (Build(build) == Build::no_index) {
        QCOMPARE(plans.keys(), QStringList{"scan"});
    } else {
        // Every way of reading the rows took part.
        QVERIFY(plans.value("scan") > 20);
        QVERIFY(plans.value("index") > 20);
        QVERIFY(plans.value("listed") > 20);
    }
}

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
