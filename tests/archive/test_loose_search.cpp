/*
 * Checks that a loose search finds the right rows, however the rows came into the archive and
 * whether or not their loose forms have been made yet. Rows and search texts are built once, and
 * each test then starts with its own folder and a new archive. Rows go in through a writing
 * TwittArchive, a raw connection or the sqlite3 command, and are searched through a read-only
 * TwittArchive. The order of opens matters: a writing open or close makes the loose forms that
 * wait, so a test of waiting rows must search before the next one.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "archive/loose_form.h"
#include "common/dorv_error.h"
#include "support/random_texts.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <cstdint>
#include <memory>
#include <random>

// The loose search against a scan that makes every row's loose form as it reads it: for thousands
// of search texts, whatever state the loose index is in, both must find the same rows.
class TestLooseSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void same_rows_as_scan_data();
    void same_rows_as_scan();
    void rows_written_by_sqlite3_command();
    void loose_forms_made_in_batches();
    void archive_without_loose_index();

private:
    // Valid only between init and cleanup, as m_dir is null outside them.
    QString path() const { return m_dir->file_path(QStringLiteral("Twitts.mdb")); }

    std::unique_ptr<TempCurrentFolder> m_dir;
    // Filled once by initTestCase and only read afterwards, so every state of the archive is
    // tested with the same rows and the same search texts.
    QStringList m_rows;
    QStringList m_patterns;
};

namespace {

// Words as they are written, with and without their marks, hamza forms, accents and cases.
const QStringList& words()
{
    // Built on the first call and kept, so the returned reference stays good. The characters '%',
    // '_' and '\' stand here as stored text too: a row that holds a real '%' shows whether a
    // search for the full-width one, which is a plain character, finds it.
    static const QStringList list = [] {
        QStringList l;
        for (const char* s :
             {"أهلا",     "اهلا",   "أهلاً",    "إهلا",    "آهلا", "مرحبا",    "مَرْحَبًا",    "مرحبآ",      "مسؤول",
              "مسوول",    "سائل",   "سايل",    "على",     "علي",  "مدرسة",    "مدرسه",    "ٱلله",       "الله",
              "الـــلـه", "اللّٰه",   "صباح",    "الخير",   "كِتَاب", "كتاب",     "٢٠٢٤",     "۲۰۲۴",       "2024",
              "ﻻ",        "لا",     "ـ",       "ء",       "Café", "cafe",     "CAFÉ",     "Cafe\u0301", "naïve",
              "NAIVE",    "Straße", "STRASSE", "strasse", "ẞ",    "İstanbul", "istanbul", "ΣΊΣΥΦΟΣ",    "σίσυφος",
              "ﬁne",      "ＡＢＣ", "abc",     "the",     "The",  "%",        "100%",     "１００％",   "_",
              "a_b",      "a＿b",   "\\",      "'",       "\"",   ";",        "😀",        "👍🏽",   "x"})
            l << QString::fromUtf8(s);
        return l;
    }();
    return list;
}

// Joins up to nine words. A count of zero gives an empty row, and the empty separator runs two
// words together, so that a match can cross from one into the next.
QString make_row(Rng& rng)
{
    static const QStringList separators = {" ", " ", "", ", ", "\n"};
    QString text;
    for (int i = below(rng, 10); i > 0; --i)
        text += pick(rng, words()) + separators.at(below(rng, int(separators.size())));
    return text;
}

// A piece of a row, cut at characters; then, at random, typed the way people type it: marks
// dropped or added, hamza forms swapped, case changed, some characters made wildcards.
QString typed_piece(Rng& rng, const QString& row)
{
    // Whole code points, not UTF-16 units, so that an emoji is never cut in half here.
    const QList<uint> points = row.toUcs4();
    if (points.isEmpty())
        return QString::fromLatin1("");
    const int start = below(rng, int(points.size()));
    // At least one character and at most ten, without passing the end. With 12 characters and a
    // start of 9, three are left, so the length is 1 to 3.
    const int length = 1 + below(rng, qMin<int>(10, int(points.size()) - start));
    QString text;
    for (const uint point : points.mid(start, length)) {
        const char32_t c = point;
        QString piece = QString::fromUcs4(&c, 1);
        // Five of the fourteen outcomes may change the character and the other nine keep it, so
        // most pieces stay close enough to their row to find something.
        switch (below(rng, 14)) {
        case 0:
            piece = piece.toUpper();
            break;
        case 1:
            // The mark drops out of the loose form, so adding it must not change which rows are
            // found, even after a Latin letter or a wildcard.
            piece += QChar(0x064E); // fatha
            break;
        case 2:
            if (piece == QStringLiteral("ا"))
                piece = QStringLiteral("أ");
            else if (piece == QStringLiteral("أ") || piece == QStringLiteral("إ"))
                piece = QStringLiteral("ا");
            else if (piece == QStringLiteral("e"))
                piece = QStringLiteral("é");
            break;
        case 3:
            piece = QStringLiteral("_");
            break;
        case 4:
            // The '%' goes before the character and may match nothing, so the row the piece came
            // from can still match.
            piece = QStringLiteral("%") + piece;
            break;
        default:
            break;
        }
        text += piece;
    }
    return text;
}

// The scan: every row's loose form made by dorv_loose as the row is read, on a plain connection.
QStringList scan(RawConnection& raw, const QString& text)
{
    QSqlQuery query(raw.db());
    query.prepare(QStringLiteral("SELECT dorv_twitt FROM twitt WHERE dorv_loose(dorv_twitt) LIKE ? ESCAPE '\\'"));
    // The outer '%' signs let the text match anywhere in a row. "Café%Noël" becomes "%cafe%noel%",
    // and a full-width percent after 100 becomes "%100\%%", where the ESCAPE clause makes the
    // first '%' a plain character.
    query.addBindValue(QLatin1Char('%') + loose_like_pattern(text) + QLatin1Char('%'));
    if (!query.exec())
        qWarning() << query.lastError().text();
    return texts(query);
}

QStringList loose_search(TwittArchive& archive, const QString& text)
{
    QSqlQuery query = archive.search_twitts(text, {SearchMatch::Loose, 0});
    return texts(query);
}

// The states differ only in what happens between making the archive and searching it;
// same_rows_as_scan takes the steps for each one. The data table carries them as int, so QTest
// needs no metatype for this type.
enum class State
{
    InStep,         // every loose form made as its row came in
    PendingChanges, // another program added, changed and deleted rows since
    CaughtUp,       // ... and a writing open has made their loose forms
    InitArchive,    // the rows came first; init_archive added the loose index
    NoLooseIndex,   // the archive lacks it: the search makes every loose form itself
};

} // namespace

void TestLooseSearch::initTestCase()
{
    // A fixed seed, so that a search text that fails comes up again in the next run.
    Rng rng(20261216);
    for (int i = 0; i < 1500; ++i)
        m_rows << make_row(rng);
    // Cut from the rows made just above, so m_rows must be full by now. Texts made without regard
    // to the rows would seldom match a long stretch of one.
    for (int i = 0; i < 1500; ++i)
        m_patterns << typed_piece(rng, m_rows.at(below(rng, int(m_rows.size()))));
    for (int i = 0; i < 600; ++i)
        m_patterns << pick(rng, words()) + (below(rng, 2) ? QStringLiteral(" ") + pick(rng, words()) : QString());
    // left() counts UTF-16 units, so a cut may also leave half of an emoji, which the search has
    // to take as well.
    for (int i = 0; i < 250; ++i) // short texts: one or two characters
        m_patterns << typed_piece(rng, m_rows.at(below(rng, int(m_rows.size())))).left(1 + below(rng, 2));
    for (const char* s :
         {"",        "%",  "_",    "%%",   "\\",   "ا",     "أ",   "َ",     "اهلا",    "أهلاً", "مرحبا", "cafe", "CAFÉ",
          "strasse", "ss", "2024", "٢٠٢٤", "100%", "100％", "a_b", "a＿b", "σισυφοσ", "ΣΊΣ",  "fine",  "ﬁ"})
        m_patterns << QString::fromUtf8(s);
    // Three odd inputs: a null string, a text with a NUL inside, of which the LIKE pattern keeps
    // only "ab", and a high surrogate without its other half.
    m_patterns << QString() << QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("c")
               << QChar(0xD83D) + QStringLiteral("x");
}

void TestLooseSearch::init()
{
    // QTest calls this before each data row too, so no state sees an archive left by the one
    // before.
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
}

void TestLooseSearch::cleanup()
{
    // The archives and connections of a test are locals of its function, so they are closed by
    // now, before the folder object goes.
    m_dir.reset();
}

void TestLooseSearch::same_rows_as_scan_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("loose index in step") << int(State::InStep);
    QTest::newRow("changes by another program pending") << int(State::PendingChanges);
    QTest::newRow("pending changes caught up") << int(State::CaughtUp);
    QTest::newRow("loose index added by init_archive") << int(State::InitArchive);
    QTest::newRow("archive without the loose index") << int(State::NoLooseIndex);
}

// Brings a new archive into the asked state, then runs every search text through both the search
// and the scan. The steps must keep their order: rows first, then init_archive or the other
// program's changes, then the writing open that catches up.
void TestLooseSearch::same_rows_as_scan()
{
    QFETCH(int, state);
    // The two states left out start without the loose index. InitArchive gets it below, after its
    // rows are in, and NoLooseIndex never does.
    create_archive(path(), State(state) != State::InitArchive && State(state) != State::NoLooseIndex);
    {
        TwittArchive writer;
        writer.archive_open();
        for (int i = 0; i < m_rows.size(); ++i)
            writer.add_twitt("abc", "d", m_rows.at(i), QString::number(i));
    }
    if (State(state) == State::InitArchive)
        QCOMPARE(init_archive(path()).action, ArchiveInit::IndexAdded);
    if (State(state) == State::PendingChanges || State(state) == State::CaughtUp) {
        // This connection is not given dorv_loose, just as another program would lack it, so these
        // statements also show that changing rows does not depend on that function.
        RawConnection raw(path());
        QVERIFY(raw.exec("INSERT INTO twitt (dorv_person, dorv_twitt) VALUES ('abc', 'أهلاً من برنامج آخر'), "
                         "('abc', 'CAFÉ ELSEWHERE'), ('abc', NULL)"));
        QVERIFY(raw.exec("UPDATE twitt SET dorv_twitt = upper(dorv_twitt) || ' مَرْحَبًا' WHERE rowid % 17 = 0"));
        QVERIFY(raw.exec("UPDATE twitt SET dorv_twitt = NULL WHERE rowid % 31 = 0"));
        // The three conditions overlap on purpose: row 221 (13 × 17) is changed and then deleted,
        // and row 403 (13 × 31) is set to NULL and then deleted, so a change may wait for a row
        // that no longer exists.
        QVERIFY(raw.exec("DELETE FROM twitt WHERE rowid % 13 = 0"));
        // A row that takes the rowid of a deleted one.
        QVERIFY(raw.exec("INSERT INTO twitt (rowid, dorv_person, dorv_twitt) VALUES (13, 'abc', 'Straße ٱلله')"));
    }
    if (State(state) == State::CaughtUp) {
        TwittArchive writer;
        writer.archive_open();
    }

    // Read-only, because a writing open would make the waiting loose forms and turn PendingChanges
    // into CaughtUp.
    TwittArchive archive(archive_file_name(), ArchiveAccess::ReadOnly);
    archive.archive_open();
    QCOMPARE(archive.has_loose_index(), State(state) != State::NoLooseIndex);
    RawConnection raw(path());
    add_loose_function(raw.db());
    if (State(state) == State::CaughtUp || State(state) == State::InStep) {
        QCOMPARE(raw.value("SELECT count(*) FROM twitt_loose_pending").toInt(), 0);
    }
    QMap<QString, int> plans;
    for (const QString& pattern : std::as_const(m_patterns)) {
        QStringList found;
        try {
            found = loose_search(archive, pattern);
        } catch (const DorvError& e) {
            QFAIL(qPrintable(QStringLiteral("search text \"%1\": %2").arg(pattern, e.message())));
        }
        // The plan belongs to the latest search on this object, so it is read before the next one
        // runs.
        ++plans[archive.last_search_plan()];
        const QStringList expected = scan(raw, pattern);
        if (found != expected)
            qWarning() << "search text" << pattern << "plan" << archive.last_search_plan();
        // Lists are compared, not sets: the search must also return the rows in the order in which
        // the scan reads them, and equal texts as often as they are stored.
        QCOMPARE(found, expected);
    }
    qInfo() << "plans used:" << plans;
    if (State(state) == State::NoLooseIndex) {
        QCOMPARE(plans.keys(), QStringList{"scan"});
    } else {
        // Guards the test itself: if the search texts stopped reaching one of the plans, the
        // comparisons above would still pass without having tested it.
        QVERIFY(plans.value("scan") > 20);
        QVERIFY(plans.value("index") > 20);
        QVERIFY(plans.value("listed") > 20);
    }
}

void TestLooseSearch::rows_written_by_sqlite3_command()
{
    create_archive(path());
    {
        TwittArchive writer;
        writer.archive_open();
        writer.add_twitt("abc", "d", QStringLiteral("أهلاً بكم"), "g1");
        writer.add_twitt("abc", "d", QStringLiteral("Café au lait"), "g2");
    }
    // Returns a null string on success and a message otherwise, so a failed QCOMPARE prints the
    // reason. Anything on standard error counts as a failure, even with exit code 0. The command
    // knows no dorv_loose, so its statements work only if writing a row does not need it.
    const auto sqlite3 = [this](const QString& sql) {
        QProcess process;
        process.start(QStringLiteral("sqlite3"), {path(), sql});
        if (!process.waitForFinished(30000))
            return QStringLiteral("sqlite3 did not finish");
        return process.exitCode() == 0 && process.readAllStandardError().isEmpty()
                   ? QString()
                   : QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
    };
    QCOMPARE(sqlite3("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES "
                     "('abc', 'd', 'أهلا وسهلا', 'g3'), ('abc', 'd', 'NAÏVE CAFÉ', 'g4');"),
             QString());
    QCOMPARE(sqlite3("UPDATE twitt SET dorv_twitt = 'إلى اللقاء' WHERE dorv_guid = 'g1';"), QString());
    QCOMPARE(sqlite3("DELETE FROM twitt WHERE dorv_guid = 'g2';"), QString());

    // One row for each kind of change: g3 and g4 are new, and g1 has a new text. If g1 were still
    // searched by its old loose form, the first search would return a second row.
    const QStringList expected_hello{QStringLiteral("أهلا وسهلا")};
    const QStringList expected_cafe{QStringLiteral("NAÏVE CAFÉ")};
    const QStringList expected_bye{QStringLiteral("إلى اللقاء")};
    // The pass with the rows still waiting has to come first, since after the writing open there
    // is nothing left to wait.
    for (const bool caught_up : {false, true}) {
        if (caught_up) {
            TwittArchive writer;
            writer.archive_open(); // makes the loose forms the command's rows lack
        }
        TwittArchive archive(archive_file_name(), ArchiveAccess::ReadOnly);
        archive.archive_open();
        QCOMPARE(loose_search(archive, QStringLiteral("اهلا")), expected_hello);
        QCOMPARE(loose_search(archive, QStringLiteral("cafe")), expected_cafe);
        QCOMPARE(loose_search(archive, QStringLiteral("الى")), expected_bye);
        // The deleted row g2 was the only one with this word, so a hit would come from a loose
        // form that outlived its row.
        QCOMPARE(loose_search(archive, QStringLiteral("lait")), QStringList{});
    }
    // The command keeps working on the archive, whatever this program added to it.
    QCOMPARE(sqlite3("INSERT INTO twitt (dorv_person, dorv_twitt) VALUES ('x', 'y'); UPDATE twitt SET dorv_twitt = 'z' "
                     "WHERE dorv_person = 'x'; DELETE FROM twitt WHERE dorv_person = 'x'; PRAGMA integrity_check;"),
             QString());
    // SQLite's full-text tables take commands as inserts into a column with the table's own name.
    // This one adds no row; the statement fails if the check finds the index damaged.
    QCOMPARE(sqlite3("INSERT INTO twitt_fts (twitt_fts) VALUES ('integrity-check'); INSERT INTO twitt_loose_fts "
                     "(twitt_loose_fts) VALUES ('integrity-check');"),
             QString());
}

// The loose forms that wait for a writing open or close are made there, in more than one
// transaction, whichever way the rows came to wait: a run's new rows, rows another program changed,
// an archive whose earlier version noted every new row. Afterwards every row has the loose form of
// its text as it is then, and the index agrees with them.
void TestLooseSearch::loose_forms_made_in_batches()
{
    create_archive(path());
    constexpr int rows = 4500; // more than one batch
    RawConnection raw(path());
    add_loose_function(raw.db());
    // A failed QCOMPARE returns only from this lambda, not from the test, so each caller asks
    // currentTestFailed afterwards.
    const auto every_loose_form_made = [&raw] {
        QCOMPARE(raw.value("SELECT count(*) FROM twitt_loose_pending").toInt(), 0);
        // Equal counts catch loose forms left behind by deleted rows, which the join below cannot
        // see because it starts from twitt. In that join, IS NOT also compares NULL, where a plain
        // inequality would let such rows slip through.
        QCOMPARE(raw.value("SELECT count(*) FROM twitt_loose").toInt(),
                 raw.value("SELECT count(*) FROM twitt").toInt());
        QCOMPARE(raw.value("SELECT count(*) FROM twitt AS t LEFT JOIN twitt_loose AS l ON l.id = t.rowid "
                           "WHERE l.id IS NULL OR l.loose IS NOT dorv_loose(t.dorv_twitt)")
                     .toInt(),
                 0);
        QVERIFY2(raw.exec("INSERT INTO twitt_loose_fts (twitt_loose_fts) VALUES ('integrity-check')"),
                 qPrintable(raw.last_error()));
        QCOMPARE(raw.value("SELECT loose_filled = (SELECT max(rowid) FROM twitt) FROM twitt_index_state").toInt(), 1);
    };
    const auto loose_found = [](const QString& text) {
        TwittArchive archive(archive_file_name(), ArchiveAccess::ReadOnly);
        archive.archive_open();
        return loose_search(archive, text);
    };

    {
        // A run's rows; another program deletes and changes some of them before the run ends.
        TwittArchive writer;
        writer.archive_open();
        // The 1500 texts are each used three times and the number tells them apart. arg() fills
        // the literal before the row's text is added, so a '%' followed by a digit in that text is
        // not taken for a place marker.
        for (int i = 1; i <= rows; ++i)
            writer.add_twitt("abc", "d", QStringLiteral("row %1 ").arg(i) + m_rows.at(i % m_rows.size()),
                             QString::number(i));
        // Deletes rows 7, 1007, 2007, 3007 and 4007, and the next statement changes the five that
        // end in 9 or 009. Both run while the writer is open and see only what it has committed.
        QVERIFY(raw.exec("DELETE FROM twitt WHERE rowid % 1000 = 7"));
        QVERIFY(raw.exec("UPDATE twitt SET dorv_twitt = 'Café مَرْحَبًا ' || rowid WHERE rowid % 1000 = 9"));
        // Searched before the writer closes, so the new text of row 4009 must be found while its
        // loose form may still be waiting.
        QCOMPARE(loose_found(QStringLiteral("cafe مرحبا 4009")), QStringList{QStringLiteral("Café مَرْحَبًا 4009")});
    }
    every_loose_form_made();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(loose_found(QStringLiteral("cafe مرحبا 4009")), QStringList{QStringLiteral("Café مَرْحَبًا 4009")});

    // Another program changes every row, and one takes the rowid of a deleted row.
    QVERIFY(raw.exec("UPDATE twitt SET dorv_twitt = dorv_twitt || ' ٢٠٢٤'"));
    // Row 2007 was deleted above, so its number is free, but it lies far below the highest rowid.
    // A row put there must be noted as pending, or it would be taken as already done.
    QVERIFY(raw.exec("INSERT INTO twitt (rowid, dorv_person, dorv_twitt) VALUES (2007, 'abc', 'Straße ٱلله zqx')"));
    // 4500 rows less the five deleted plus this one makes 4496: each remaining row is noted once
    // by the update, and the new row by its insert.
    QCOMPARE(raw.value("SELECT count(*) FROM twitt_loose_pending").toInt(), rows - 4);
    QCOMPARE(loose_found(QStringLiteral("STRASSE الله ZQX")), QStringList{QStringLiteral("Straße ٱلله zqx")});
    // The temporary is opened for writing and destroyed in the same statement, so both the open
    // and the close have had their turn before the check.
    TwittArchive().archive_open();
    every_loose_form_made();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(loose_found(QStringLiteral("مرحبا 4009 2024")), QStringList{QStringLiteral("Café مَرْحَبًا 4009 ٢٠٢٤")});

    // An archive whose every new row is noted as pending, as an earlier version made them.
    QVERIFY(raw.exec("UPDATE twitt_index_state SET loose_filled = 9223372036854775807"));
    QVERIFY(raw.exec("INSERT INTO twitt (dorv_person, dorv_twitt) VALUES ('abc', 'أهلاً من برنامج آخر')"));
    QCOMPARE(raw.value("SELECT count(*) FROM twitt_loose_pending").toInt(), 1);
    {
        TwittArchive writer;
        writer.archive_open();
        writer.add_twitt("abc", "d", QStringLiteral("NAÏVE ZQX"), "last");
    }
    every_loose_form_made();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(loose_found(QStringLiteral("اهلا من")), QStringList{QStringLiteral("أهلاً من برنامج آخر")});
    QCOMPARE(loose_found(QStringLiteral("naive zqx")), QStringList{QStringLiteral("NAÏVE ZQX")});
    QCOMPARE(init_archive(path()).action, ArchiveInit::Complete);
}

// Without the index a loose search must still work, only by another plan, and adding the index
// later must not change what it finds.
void TestLooseSearch::archive_without_loose_index()
{
    create_archive(path(), false);
    {
        TwittArchive writer;
        writer.archive_open();
        QVERIFY(!writer.has_loose_index());
        writer.add_twitt("abc", "d", QStringLiteral("أهلاً"), "g1");
        writer.add_twitt("abc", "d", QStringLiteral("اهلا"), "g2");
    }
    TwittArchive archive(archive_file_name(), ArchiveAccess::ReadOnly);
    archive.archive_open();
    // Without options the search is exact, so only the second row, stored just as typed, is found.
    // The loose search below finds both.
    QSqlQuery exact = archive.search_twitts(QStringLiteral("اهلا"));
    QCOMPARE(texts(exact), QStringList{QStringLiteral("اهلا")});
    QCOMPARE(loose_search(archive, QStringLiteral("اهلا")),
             (QStringList{QStringLiteral("أهلاً"), QStringLiteral("اهلا")}));
    archive.archive_close();

    // twitts-init adds it, keeping the rows.
    QCOMPARE(init_archive(path()).action, ArchiveInit::IndexAdded);
    // A second call finds nothing left to add, so running it again on a finished archive is
    // harmless.
    QCOMPARE(init_archive(path()).action, ArchiveInit::Complete);
    // The same object is opened again, so it has to look for the loose index at each open rather
    // than keep its earlier answer.
    archive.archive_open();
    QVERIFY(archive.has_loose_index());
    QCOMPARE(loose_search(archive, QStringLiteral("اهلا")),
             (QStringList{QStringLiteral("أهلاً"), QStringLiteral("اهلا")}));
    // An archive without the index reports only "scan", as same_rows_as_scan checks, so this plan
    // shows that the search now uses the added index.
    QCOMPARE(archive.last_search_plan(), QStringLiteral("listed"));
}

QTEST_GUILESS_MAIN(TestLooseSearch)
#include "test_loose_search.moc"
