/*
 * Drives the main form's search through its widgets against an archive in a temporary current
 * folder, and checks the grid's model, the log memo and the file itself. init() fills the archive
 * before it builds the form. find_texts() enters a text, presses the button and reads the model to
 * its end, and found_row() builds on it where a test needs a single row. Other connections add
 * rows or hold locks behind the form's back, to show how the search copes with an archive that
 * others change. The later tests follow a found row into its tooltip, alignment and context menu.
 */
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/dorv_error.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"
#include "ui/Unit1.h"
#include "ui/search_grid_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <optional>

// Stands in for the system browser: the addresses "Open link" would open.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // setUrlHandler() calls this by its name, given as a string, so it must stay a slot and keep
    // that name.
    void open(const QUrl& url) { urls << url; }
};

// "Find" on the "Search Twitts" tab against a real archive file.
class TestSearchTab : public QObject
{
    Q_OBJECT

private slots:
    // init() and cleanup() run around each row of a data-driven test, so no row sees what another
    // one wrote. The _data functions run before init() and therefore cannot use m_form or m_dir.
    void init();
    void cleanup();
    void find_data();
    void find();
    void search_sees_rows_added_since();
    void bad_archive_data();
    void bad_archive();
    void loose_find_data();
    void loose_find();
    void loose_find_without_loose_index();
    void find_without_write_access_data();
    void find_without_write_access();
    void huge_row_shown_cut();
    void grid_partly_read_lets_go_when_a_run_starts();
    void found_post_details_data();
    void found_post_details();
    void grid_menu_data();
    void grid_menu();
    void tooltip_shows_stored_text_plain_isolated_and_cut();

private:
    QStringList find_texts(const QString& text);
    QModelIndex found_row(const QString& text);
    void add_posts_with_links();

    // Declared before the form and so destroyed after it, the same order that cleanup() keeps.
    std::unique_ptr<TempCurrentFolder> m_dir;
    std::unique_ptr<TForm1> m_form;
};

void TestSearchTab::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    // The archive is made in the current folder, where archive_open() finds it without being given
    // a path.
    create_archive(m_dir->file_path("Twitts.mdb"));
    {
        TwittArchive archive;
        archive.archive_open();
        int guid = 0;
        // The identifiers count from 1 in this order: "Hello world" gets 1 and the Arabic text 2,
        // which the expected tooltips in found_post_details_data() rely on.
        for (const char* text : {"Hello world", "مرحبا بالعالم", "", "50% off today", "semi;colon", "say hello"})
            archive.add_twitt("abc", "Tue, 15 Dec 2026 10:00:00 +0000", QString::fromUtf8(text),
                              QString::number(++guid));
    }
    // Leaves dorv_twitt null, which is not the same as the empty text above: a search for nothing
    // must list the empty text but not this row.
    QVERIFY(RawConnection(m_dir->file_path("Twitts.mdb"))
                .exec("INSERT INTO twitt (dorv_person, dorv_guid) VALUES ('abc', 'null-text')"));

    m_form = std::make_unique<TForm1>(RunSettings::at_start());
    m_form->show();
}

void TestSearchTab::cleanup()
{
    // The form goes first, while the folder with its archive still exists.
    m_form.reset();
    m_dir.reset();
}

// Searches as a user would and returns the texts found. They are sorted, so the tests compare what
// was found and not the order in which the grid lists it.
QStringList TestSearchTab::find_texts(const QString& text)
{
    m_form->Edit2->setText(text);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QSqlQueryModel* model = m_form->datasource1;
    // QSqlQueryModel reads a long result in batches; without this loop rowCount() would cover just
    // the rows fetched so far.
    while (model->canFetchMore())
        model->fetchMore();
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    out.sort();
    return out;
}

void TestSearchTab::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QString arabic = QString::fromUtf8("مرحبا بالعالم");
    QTest::newRow("empty text lists all but null")
        << QString() << QStringList{"", "50% off today", "Hello world", "say hello", "semi;colon", arabic};
    QTest::newRow("ASCII case ignored") << "HELLO" << QStringList{"Hello world", "say hello"};
    QTest::newRow("found nowhere") << "zebra" << QStringList{};
    QTest::newRow("arabic") << QString::fromUtf8("مرحبا") << QStringList{arabic};
    // The percent sign is a wildcard for any run of characters, here "% off ", the stored percent
    // sign included.
    QTest::newRow("percent keeps its meaning") << "50%today" << QStringList{"50% off today"};
    QTest::newRow("underscore is any one character") << "semi_colon" << QStringList{"semi;colon"};
    // Pasted into the SQL, this text would turn the condition into one that is true for other
    // rows. As a text to look for it is found nowhere.
    QTest::newRow("quote changes nothing") << "' OR '1'='1" << QStringList{};
    QTest::newRow("text as typed, blanks kept") << " world" << QStringList{"Hello world"};
}

void TestSearchTab::find()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    QStringList expected = found;
    expected.sort();
    QCOMPARE(find_texts(text), expected);
    QCOMPARE(m_form->datasource1->columnCount(), 1);
    QCOMPARE(m_form->datasource1->headerData(0, Qt::Horizontal).toString(), QStringLiteral("dorv_twitt"));
    QCOMPARE(m_form->Memo2->toPlainText(), QString()); // a search logs nothing
}

// The first search leaves the form with whatever it keeps open. The second must still see a row
// that another connection has added since.
void TestSearchTab::search_sees_rows_added_since()
{
    QCOMPARE(find_texts("fresh"), QStringList{});
    {
        TwittArchive other;
        other.archive_open();
        other.add_twitt("abc", "d", "a fresh row", "g-fresh");
    }
    QCOMPARE(find_texts("fresh"), QStringList{"a fresh row"});
}

// A missing archive is the error route's own test (test_main_window); here, files that are there
// but are no archive: the grid empties, the log says why, and the file is left as it was.
void TestSearchTab::bad_archive_data()
{
    QTest::addColumn<QByteArray>("content"); // a file's bytes, or "table:" and a table to make
    QTest::addColumn<QString>("reason");
    // The length is given because NUL bytes follow the first 15 characters, where a conversion
    // from a plain C string would stop.
    QTest::newRow("an older archive") << QByteArray("Standard Jet DB\0\0\0 an older archive", 36)
                                      << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("a database without twitt")
        << QByteArray("table:CREATE TABLE notes (body TEXT)") << "the database has no table twitt";
}

void TestSearchTab::bad_archive()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // A search that succeeds first, so the form has already used the good archive when the file is
    // exchanged.
    QCOMPARE(find_texts("hello").size(), 2);
    const QString path = m_dir->file_path("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    // SQLite finds these side files by name, so those of the old archive must not lie beside the
    // new file.
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    if (content.startsWith("table:")) {
        // The prefix "table:" has six characters; the statement starts after them.
        QVERIFY(RawConnection(path).exec(QString::fromUtf8(content.mid(6))));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Read before the failing search, so that the comparison at the end shows whether that search
    // changed a byte.
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QCOMPARE(find_texts("hello"), QStringList{});
    // One line in all: the good search logged nothing, and the failed one reports its reason once.
    QCOMPARE(m_form->Memo2->document()->blockCount(), 1);
    const QString line = m_form->Memo2->toPlainText();
    // Compares the end of the line and leaves open what stands before the colon.
    QVERIFY2(line.endsWith(QStringLiteral(" : Cannot open archive %1: %2").arg(QDir::toNativeSeparators(path), reason)),
             qPrintable(line));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestSearchTab::loose_find_data()
{
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QString hello_hamza = QString::fromUtf8("أهلا بكم");
    const QString hello_marks = QString::fromUtf8("أَهْلاً وسهلاً");
    const QString hello_plain = QString::fromUtf8("اهلا");
    const QString cafe = QString::fromUtf8("Café ٢٠٢٤");
    // The next row looks for the same text, so the step from one hit to three comes from the check
    // box alone.
    QTest::newRow("unchecked: exact") << false << QString::fromUtf8("اهلا") << QStringList{hello_plain};
    QTest::newRow("checked: hamza and marks ignored")
        << true << QString::fromUtf8("اهلا") << QStringList{hello_hamza, hello_marks, hello_plain};
    // What is typed is folded like the stored texts, so typing the hamza and the mark does not
    // narrow the search.
    QTest::newRow("checked: typed with hamza")
        << true << QString::fromUtf8("أهلاً") << QStringList{hello_hamza, hello_marks, hello_plain};
    QTest::newRow("checked: accents, case and digits") << true << "CAFE 2024" << QStringList{cafe};
    // Once folded, the stored text reads "cafe 2024": the underscore takes the e, the percent sign
    // takes the blank and the 20, and 24 matches itself.
    QTest::newRow("checked: wildcards keep their meaning") << true << "caf_%24" << QStringList{cafe};
}

// With "Ignore marks and letter forms" checked, Find lists the stored texts as they are.
void TestSearchTab::loose_find()
{
    QFETCH(bool, loose);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    {
        TwittArchive archive;
        archive.archive_open();
        // Starts above the identifiers 1 to 6 that init() gave out, so none is used twice.
        int guid = 100;
        for (const char* row : {"أهلا بكم", "أَهْلاً وسهلاً", "اهلا", "Café ٢٠٢٤"})
            archive.add_twitt("abc", "d", QString::fromUtf8(row), QString::number(++guid));
    }
    QCOMPARE(m_form->CheckBox2->text(), QStringLiteral("Ignore marks and letter forms"));
    QVERIFY(!m_form->CheckBox2->isChecked());
    if (loose)
        QTest::mouseClick(m_form->CheckBox2, Qt::LeftButton);
    QCOMPARE(m_form->CheckBox2->isChecked(), loose);
    m_form->Edit2->clear();
    // Typed key by key; keyClicks takes Latin-1 only.
    for (const QChar c : std::as_const(text))
        QTest::sendKeyEvent(QTest::Click, m_form->Edit2, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(m_form->Edit2->text(), text);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    // No fetchMore() is needed here: three rows at most are expected, which fit into the model's
    // first batch.
    QSqlQueryModel* model = m_form->datasource1;
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toString();
    shown.sort();
    found.sort();
    QCOMPARE(shown, found);
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
}

void TestSearchTab::loose_find_without_loose_index()
{
    // The form is closed before its archive file is replaced and built again afterwards, so it
    // starts out with the archive that lacks the index.
    m_form.reset();
    const QString path = m_dir->file_path("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    // With false the archive is made without the index for ignoring marks and letter forms.
    create_archive(path, false);
    {
        TwittArchive archive;
        archive.archive_open();
        archive.add_twitt("abc", "d", QString::fromUtf8("أهلاً"), "1");
    }
    m_form = std::make_unique<TForm1>(RunSettings::at_start());
    m_form->CheckBox2->setChecked(true);
    // The missing index costs time but no results: the row is found all the same, and the log then
    // tells how to add the index.
    QCOMPARE(find_texts(QString::fromUtf8("اهلا")), QStringList{QString::fromUtf8("أهلاً")});
    const QString line = m_form->Memo2->toPlainText();
    QVERIFY2(line.endsWith(QStringLiteral(" : The archive has no index for ignoring marks and letter forms, so this "
                                          "search reads every row: run twitts-init in %1 to add it")
                               .arg(QDir::toNativeSeparators(m_dir->path()))),
             qPrintable(line));
}

void TestSearchTab::find_without_write_access_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("read-only archive") << "read-only";
    QTest::newRow("another program holds a write transaction") << "write lock";
}

// The search only reads: it neither needs write access nor waits for another program's writes.
void TestSearchTab::find_without_write_access()
{
    QFETCH(QString, setup);
    const QString path = m_dir->file_path("Twitts.mdb");
    // Optional, so that a writer exists for the lock row alone; once made, it keeps its
    // transaction open until the test ends.
    std::optional<RawConnection> writer;
    if (setup == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        writer.emplace(path);
        // BEGIN IMMEDIATE takes the write lock at once. The row inserted next contains "hello"
        // too, so a search that saw uncommitted rows would return three texts instead of two.
        QVERIFY(writer->exec("BEGIN IMMEDIATE"));
        QVERIFY(writer->exec("INSERT INTO twitt (dorv_twitt) VALUES ('hello, not yet committed')"));
    }
    QCOMPARE(find_texts("hello"), (QStringList{"Hello world", "say hello"}));
    // The loose search must get by without writing as well, so both kinds are tried under the same
    // conditions.
    m_form->CheckBox2->setChecked(true);
    QCOMPARE(find_texts("HELLO"), (QStringList{"Hello world", "say hello"}));
    QCOMPARE(m_form->Memo2->toPlainText(), QString());

    // A run still refuses an archive it cannot write.
    TwittArchive run_archive;
    // This holds for both rows: the file is read-only in one, and in the other the writer still
    // has its lock.
    QVERIFY_THROWS_EXCEPTION(DorvError, run_archive.archive_open());
}

// A text far longer than a cell can lay out: the grid shows its start, the archive keeps it whole.
void TestSearchTab::huge_row_shown_cut()
{
    const QString path = m_dir->file_path("Twitts.mdb");
    constexpr qint64 length = 200000000;
    {
        RawConnection raw(path);
        // Without the index triggers: indexing the row would cost the test seconds and prove nothing here.
        for (const char* trigger : {"twitt_fts_insert", "twitt_loose_insert"})
            QVERIFY(raw.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger))));
        // SQLite's printf() repeats the character as often as the precision says. The 200,000,000
        // letters are thus made inside the database, and the test binds just the number.
        QVERIFY(raw.exec("INSERT INTO twitt (dorv_person, dorv_twitt, dorv_guid) VALUES ('abc', 'huge needle ' || "
                         "printf('%.*c', ?, 'x'), 'huge')",
                         {length}));
    }
    QCOMPARE(find_texts("needle").size(), 1);
    const QString shown = m_form->datasource1->index(0, 0).data().toString();
    QVERIFY(shown.startsWith(QStringLiteral("huge needle xxx")));
    QVERIFY(shown.size() <= 4000);
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->dbgrd1->scrollToTop();
    // repaint() draws at once, so the cell is laid out here, within the test, and not at some
    // later event.
    m_form->dbgrd1->viewport()->repaint();
    // The 12 is the length of "huge needle " with its closing blank.
    QCOMPARE(RawConnection(path).value("SELECT length(dorv_twitt) FROM twitt WHERE dorv_guid = 'huge'").toLongLong(),
             length + 12);
}

// A grid that has read only its first rows keeps them when a run starts, and lets go of the
// archive, so that the write-ahead log starts over as the run writes instead of growing.
void TestSearchTab::grid_partly_read_lets_go_when_a_run_starts()
{
    const QString path = m_dir->file_path("Twitts.mdb");
    // A single statement makes the 3000 rows, so they cost one commit. There must be more of them
    // than the model reads in its first batch, or nothing would be left unread.
    QVERIFY(RawConnection(path).exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                     "INSERT INTO twitt (dorv_person, dorv_twitt, dorv_guid) SELECT 'abc', 'row ' || "
                                     "i, 'r' || i FROM n"));
    m_form->Edit2->setText("row");
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QSqlQueryModel* model = m_form->datasource1;
    QVERIFY(model->canFetchMore());
    const int shown = model->rowCount();
    QVERIFY(shown > 0 && shown < 3000);
    const QString first = model->index(0, 0).data().toString();

    // A SELECT read half way keeps its view of the database open, and SQLite cannot start the log
    // over while a reader still needs it. dorv_disable() must end that read but leave the rows
    // already shown in the grid.
    m_form->dorv_disable();
    QCOMPARE(model->rowCount(), shown);
    QCOMPARE(model->index(0, 0).data().toString(), first);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("dorv_twitt"));
    // The rest of the result is given up: a further fetch would need the open query that has just
    // been dropped.
    QVERIFY(!model->canFetchMore());

    {
        // What a run writes: one commit per row. The log starts over at each checkpoint (1000 pages,
        // about 4 MB) unless a reader still needs its start.
        TwittArchive run_archive;
        run_archive.archive_open();
        for (int i = 0; i < 2500; ++i)
            run_archive.add_twitt("abc", "d", QStringLiteral("a new row %1 ").arg(i).repeated(20),
                                  QStringLiteral("n%1").arg(i));
        // Measured while run_archive is still open, because SQLite removes the log when the last
        // connection closes. The limit of 8 MB is about twice the size at which a checkpoint comes
        // due.
        const qint64 wal = QFileInfo(path + "-wal").size();
        QVERIFY2(wal < 8 * 1024 * 1024, qPrintable(QStringLiteral("write-ahead log of %1 bytes").arg(wal)));
    }
    m_form->dorv_enable();
    // The rows are numbered 0 to 2499, so this looks for the last one written, and shows that the
    // form searches again after dorv_enable().
    QCOMPARE(find_texts("a new row 2499 ").size(), 1);
}

// Adds three kinds of identifier: a web address, a bare path and an address with another scheme. A
// link is expected for the first alone.
void TestSearchTab::add_posts_with_links()
{
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt("amal", "Wed, 16 Dec 2026 09:00:00 +0000", "amal: صباح الخير، Dorv!",
                      "https://mastodon.example/@amal/7");
    archive.add_twitt("amal", "Wed, 16 Dec 2026 09:05:00 +0000", "amal: Latin words, at last.", "amal/statuses/8");
    archive.add_twitt("amal", "16/12/2026", "amal: not a web address", "javascript:alert(1)");
}

// The grid's row that shows `text`, after a search for it.
QModelIndex TestSearchTab::found_row(const QString& text)
{
    const QStringList found = find_texts(text);
    // The index is invalid when the text is missing or found more than once, so a test stops there
    // and does not go on with a wrong row.
    if (found.size() != 1)
        return QModelIndex();
    return m_form->datasource1->index(0, 0);
}

namespace {

// A row's tooltip: each stored field isolated in its own direction (U+2068 ... U+2069).
QString details(const QString& date, const QString& user, const QString& identifier)
{
    const auto isolated = [](const QString& field) { return QChar(0x2068) + field + QChar(0x2069); };
    // This form of arg() fills the three places in one pass, so a percent sign followed by a digit
    // inside a field is not taken for another place.
    return QStringLiteral("Date: %1\nUser: %2\nIdentifier: %3")
        .arg(isolated(date), isolated(user), isolated(identifier));
}

} // namespace

void TestSearchTab::found_post_details_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QString>("link");
    QTest::newRow("Latin") << "Hello world" << details("Tue, 15 Dec 2026 10:00:00 +0000", "abc", "1") << false << "";
    QTest::newRow("Arabic") << QString::fromUtf8("مرحبا بالعالم")
                            << details("Tue, 15 Dec 2026 10:00:00 +0000", "abc", "2") << true << "";
    // Expected on the right although it begins with Latin letters: the user name in front does not
    // decide the direction, the words after it do.
    QTest::newRow("Arabic after a Latin user name")
        << QString::fromUtf8("amal: صباح الخير، Dorv!")
        << details("Wed, 16 Dec 2026 09:00:00 +0000", "amal", "https://mastodon.example/@amal/7") << true
        << "https://mastodon.example/@amal/7";
    QTest::newRow("Latin with its link") << "amal: Latin words, at last."
                                         << details("Wed, 16 Dec 2026 09:05:00 +0000", "amal", "amal/statuses/8")
                                         << false << "";
    QTest::newRow("no web address") << "amal: not a web address" << details("16/12/2026", "amal", "javascript:alert(1)")
                                    << false << "";
}

// The grid still shows the one column, the text; a row also tells its date, user and identifier,
// and is aligned by its own words' direction.
void TestSearchTab::found_post_details()
{
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, right);
    QFETCH(QString, link);
    add_posts_with_links();
    const QModelIndex row = found_row(text);
    QVERIFY(row.isValid());
    QCOMPARE(row.data().toString(), text);
    QCOMPARE(m_form->datasource1->columnCount(), 1);
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), tooltip);
    const auto alignment = Qt::Alignment(row.data(Qt::TextAlignmentRole).toInt());
    QCOMPARE(alignment & (Qt::AlignLeft | Qt::AlignRight), right ? Qt::AlignRight : Qt::AlignLeft);
    // Without this flag Qt would swap left and right in a right-to-left layout, and the side would
    // no longer follow the text.
    QVERIFY(alignment & Qt::AlignAbsolute);
    QCOMPARE(row.data(SearchGridModel::link_role).toString(), link);
    // The cell is drawn in that direction.
    QVERIFY(qobject_cast<SearchGridDelegate*>(m_form->dbgrd1->itemDelegate()));
    // To look at: every row, and the tooltip of the Arabic one (on a real display, xvfb-run).
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty() && right && link.isEmpty()) {
        // A new search changes the model's rows, so the index found above is not used again and a
        // fresh one is taken from the grid.
        find_texts(QString());
        m_form->PageControl1->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QTableView* grid = m_form->dbgrd1;
        const QModelIndex shown = grid->model()->index(1, 0);
        const QPoint at = grid->viewport()->mapToGlobal(grid->visualRect(shown).center());
        QToolTip::showText(at, shown.data(Qt::ToolTipRole).toString(), grid->viewport());
        QTRY_VERIFY(QToolTip::isVisible());
        QCoreApplication::processEvents();
        const QRect frame = m_form->frameGeometry();
        QPixmap shot = m_form->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        // The offscreen platform has no real screen to grab, so the form paints itself into the
        // picture. The tooltip is a window of its own and is not in that one.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            shot = m_form->grab();
        shot.save(dir + QStringLiteral("/search-grid-directions.png"));
    }
}

void TestSearchTab::grid_menu_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    QTest::newRow("with a link") << QString::fromUtf8("amal: صباح الخير، Dorv!") << "https://mastodon.example/@amal/7";
    QTest::newRow("identifier, no address") << "Hello world"
                                            << "";
    QTest::newRow("never another scheme") << "amal: not a web address"
                                          << "";
}

// "Copy", "Copy link" and "Open link" on the row under the pointer; the link only for a web address.
void TestSearchTab::grid_menu()
{
    QFETCH(QString, text);
    QFETCH(QString, link);
    add_posts_with_links();
    OpenedLinks browser;
    // These handlers hold for the whole application. They lead opened addresses to the local
    // browser object, and are taken away again at the end, before it goes out of scope.
    QDesktopServices::setUrlHandler("https", &browser, "open");
    QDesktopServices::setUrlHandler("http", &browser, "open");
    QDesktopServices::setUrlHandler("javascript", &browser, "open");

    m_form->PageControl1->setCurrentIndex(1);
    // The grid must be laid out before visualRect() can say where the row is.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QModelIndex row = found_row(text);
    QVERIFY(row.isValid());
    QTableView* grid = m_form->dbgrd1;
    const QPoint at = grid->visualRect(row).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    // sendEvent() has to return with the menu still open. A menu run with exec() would hold the
    // test here until somebody closed it.
    QCoreApplication::sendEvent(grid->viewport(), &event);
    QTRY_VERIFY(m_form->PopupMenu2->isVisible());
    m_form->PopupMenu2->close();

    const QList<QAction*> actions = m_form->PopupMenu2->actions();
    QStringList captions;
    for (const QAction* action : actions)
        captions << action->text();
    // The indexes 0, 1 and 2 used below depend on this order. The link entries stay in the menu
    // without a link and are merely disabled.
    QCOMPARE(captions, (QStringList{"Copy", "Copy link", "Open link"}));
    QVERIFY(actions.at(0)->isEnabled());
    QCOMPARE(actions.at(1)->isEnabled(), !link.isEmpty());
    QCOMPARE(actions.at(2)->isEnabled(), !link.isEmpty());

    // The menu is already closed here, so its entries must still know the row it was opened on.
    actions.at(0)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    if (!link.isEmpty()) {
        actions.at(1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        actions.at(2)->trigger();
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(link)});
    }
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("javascript");
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
}

// Stored fields are data: markup in a feed's date is shown as the characters it is, a right-to-left
// override in a user name reverses nothing after it, and an identifier of two million characters,
// written by another program, is cut before the tooltip lays it out.
void TestSearchTab::tooltip_shows_stored_text_plain_isolated_and_cut()
{
    const QString date =
        QStringLiteral("<b style=\"color:red;font-size:40pt\">Identifier: https://bank.example/login</b>"
                       "<img src=\"file:///etc/passwd\"><!--");
    // U+202E reverses the display of what follows it, so "gnp.exe" reads as "exe.png". The
    // isolating characters that details() puts around the field keep this from reaching the next
    // line.
    const QString user = QStringLiteral("eve") + QChar(0x202E) + QStringLiteral("gnp.exe");
    const QString identifier = QStringLiteral("https://a.example/") + QString(2000000, QLatin1Char('x'));
    {
        TwittArchive archive;
        archive.archive_open();
        archive.add_twitt(user, date, QStringLiteral("a post with odd fields"), identifier);
    }
    const QModelIndex row = found_row(QStringLiteral("odd fields"));
    QVERIFY(row.isValid());
    // A field that is too long keeps its first tooltip_field_chars characters and ends in an
    // ellipsis, U+2026, which stands inside the isolation.
    const QString cut = identifier.left(SearchGridModel::tooltip_field_chars) + QChar(0x2026);
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), details(date, user, cut));
    QCOMPARE(row.data(SearchGridModel::link_role).toString(), identifier); // the menu still has the whole of it

    // Through the grid as a hovering pointer asks for it.
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTableView* grid = m_form->dbgrd1;
    const QRect cell = grid->visualRect(row);
    // A cell out of view has an empty rectangle, and the hover below would then hit no row.
    QVERIFY(!cell.isEmpty());
    // Sent to the viewport, with the position in its coordinates, since that is the widget under
    // the pointer.
    QHelpEvent hover(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(grid->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(clock.elapsed() < 60000); // a hang bound only
    const QString shown = QToolTip::text();
    // The shown text may be longer than the fields, as an escaped less-than sign takes four
    // characters. The bound grows with the cut length and not with the length of the identifier.
    QVERIFY(shown.size() < 4 * SearchGridModel::tooltip_field_chars + 1000);
    // What the tooltip draws is the text itself: no element of the date became markup.
    QTextDocument drawn;
    drawn.setHtml(shown);
    QCOMPARE(drawn.toPlainText(), details(date, user, cut));
    QVERIFY(!drawn.toHtml().contains(QLatin1String("<img")));
    // The tooltip is shared by the whole application and could otherwise stay up into the next
    // test.
    QToolTip::hideText();
}

// The form, the clipboard and the tooltips need a full QApplication, which this macro creates.
QTEST_MAIN(TestSearchTab)
#include "test_search_tab.moc"
