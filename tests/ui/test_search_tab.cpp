#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/dorv_error.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"
#include "ui/Unit1.h"
#include "ui/search_grid_model.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QToolTip>

#include <ctime>
#include <optional>

// Stands in for the system browser: the addresses "Open link" would open.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// "Find" on the "Search Twitts" tab against a real archive file.
class TestSearchTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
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
    void deleted_only_and_what_became_of_a_post();
    void grid_menu_data();
    void grid_menu();
    void tooltip_shows_stored_text_plain_isolated_and_cut();
    void post_view_follows_the_grid();
    void post_view_shows_the_post_data();
    void post_view_shows_the_post();
    void post_view_marks_found_words_data();
    void post_view_marks_found_words();
    void post_view_takes_stored_text_as_text();
    void post_view_shows_media();
    void post_view_lists_kept_captions_as_a_file();
    void post_view_bounds_what_a_feed_names();
    void post_view_shows_words_before_large_pictures();

private:
    QStringList find_texts(const QString& text);
    QModelIndex found_row(const QString& text);
    void add_posts_with_links();
    void add_posts_to_view();
    void select(const QString& text, bool loose = false);
    QString keep_picture(TwittArchive& archive, const QString& url, const QImage& picture);

    std::unique_ptr<TempCurrentFolder> m_dir;
    std::unique_ptr<TForm1> m_form;
};

void TestSearchTab::initTestCase()
{
    // A zone half an hour off the hour, on every machine: the post view shows dates on this clock.
    qputenv("TZ", "IST-5:30");
    tzset();
}

void TestSearchTab::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    {
        TwittArchive archive;
        archive.archive_open();
        int guid = 0;
        for (const char* text : {"Hello world", "مرحبا بالعالم", "", "50% off today", "semi;colon", "say hello"})
            archive.add_twitt("abc", "Tue, 15 Dec 2026 10:00:00 +0000", QString::fromUtf8(text),
                              QString::number(++guid));
    }
    QVERIFY(RawConnection(m_dir->file_path("Twitts.mdb"))
                .exec("INSERT INTO twitt (dorv_person, dorv_guid) VALUES ('abc', 'null-text')"));

    m_form = std::make_unique<TForm1>(RunSettings::at_start());
    m_form->show();
}

void TestSearchTab::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

QStringList TestSearchTab::find_texts(const QString& text)
{
    m_form->Edit2->setText(text);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QSqlQueryModel* model = m_form->datasource1;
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
    QTest::newRow("percent keeps its meaning") << "50%today" << QStringList{"50% off today"};
    QTest::newRow("underscore is any one character") << "semi_colon" << QStringList{"semi;colon"};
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
    QTest::newRow("an older archive") << QByteArray("Standard Jet DB\0\0\0 an older archive", 36)
                                      << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("a database without twitt")
        << QByteArray("table:CREATE TABLE notes (body TEXT)") << "the database has no table twitt";
}

void TestSearchTab::bad_archive()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QCOMPARE(find_texts("hello").size(), 2);
    const QString path = m_dir->file_path("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    if (content.startsWith("table:")) {
        QVERIFY(RawConnection(path).exec(QString::fromUtf8(content.mid(6))));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QCOMPARE(find_texts("hello"), QStringList{});
    QCOMPARE(m_form->Memo2->document()->blockCount(), 1);
    const QString line = m_form->Memo2->toPlainText();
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
    QTest::newRow("unchecked: exact") << false << QString::fromUtf8("اهلا") << QStringList{hello_plain};
    QTest::newRow("checked: hamza and marks ignored")
        << true << QString::fromUtf8("اهلا") << QStringList{hello_hamza, hello_marks, hello_plain};
    QTest::newRow("checked: typed with hamza")
        << true << QString::fromUtf8("أهلاً") << QStringList{hello_hamza, hello_marks, hello_plain};
    QTest::newRow("checked: accents, case and digits") << true << "CAFE 2024" << QStringList{cafe};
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
    m_form.reset();
    const QString path = m_dir->file_path("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    create_archive(path, false);
    {
        TwittArchive archive;
        archive.archive_open();
        archive.add_twitt("abc", "d", QString::fromUtf8("أهلاً"), "1");
    }
    m_form = std::make_unique<TForm1>(RunSettings::at_start());
    m_form->CheckBox2->setChecked(true);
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
    std::optional<RawConnection> writer;
    if (setup == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        writer.emplace(path);
        QVERIFY(writer->exec("BEGIN IMMEDIATE"));
        QVERIFY(writer->exec("INSERT INTO twitt (dorv_twitt) VALUES ('hello, not yet committed')"));
    }
    QCOMPARE(find_texts("hello"), (QStringList{"Hello world", "say hello"}));
    m_form->CheckBox2->setChecked(true);
    QCOMPARE(find_texts("HELLO"), (QStringList{"Hello world", "say hello"}));
    QCOMPARE(m_form->Memo2->toPlainText(), QString());

    // A run still refuses an archive it cannot write.
    TwittArchive run_archive;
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
    m_form->dbgrd1->viewport()->repaint();
    QCOMPARE(RawConnection(path).value("SELECT length(dorv_twitt) FROM twitt WHERE dorv_guid = 'huge'").toLongLong(),
             length + 12);
}

// A grid that has read only its first rows keeps them when a run starts, and lets go of the
// archive, so that the write-ahead log starts over as the run writes instead of growing.
void TestSearchTab::grid_partly_read_lets_go_when_a_run_starts()
{
    const QString path = m_dir->file_path("Twitts.mdb");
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

    m_form->dorv_disable();
    QCOMPARE(model->rowCount(), shown);
    QCOMPARE(model->index(0, 0).data().toString(), first);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("dorv_twitt"));
    QVERIFY(!model->canFetchMore());

    {
        // What a run writes: one commit per row. The log starts over at each checkpoint (1000 pages,
        // about 4 MB) unless a reader still needs its start.
        TwittArchive run_archive;
        run_archive.archive_open();
        for (int i = 0; i < 2500; ++i)
            run_archive.add_twitt("abc", "d", QStringLiteral("a new row %1 ").arg(i).repeated(20),
                                  QStringLiteral("n%1").arg(i));
        const qint64 wal = QFileInfo(path + "-wal").size();
        QVERIFY2(wal < 8 * 1024 * 1024, qPrintable(QStringLiteral("write-ahead log of %1 bytes").arg(wal)));
    }
    m_form->dorv_enable();
    QCOMPARE(find_texts("a new row 2499 ").size(), 1);
}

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
    if (found.size() != 1)
        return QModelIndex();
    return m_form->datasource1->index(0, 0);
}

namespace {

// A row's tooltip: each stored field isolated in its own direction (U+2068 ... U+2069).
QString details(const QString& date, const QString& user, const QString& identifier)
{
    const auto isolated = [](const QString& field) { return QChar(0x2068) + field + QChar(0x2069); };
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
    QVERIFY(alignment & Qt::AlignAbsolute);
    QCOMPARE(row.data(SearchGridModel::link_role).toString(), link);
    // The cell is drawn in that direction.
    QVERIFY(qobject_cast<SearchGridDelegate*>(m_form->dbgrd1->itemDelegate()));
    // To look at: every row, and the tooltip of the Arabic one (on a real display, xvfb-run).
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty() && right && link.isEmpty()) {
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
    QDesktopServices::setUrlHandler("https", &browser, "open");
    QDesktopServices::setUrlHandler("http", &browser, "open");
    QDesktopServices::setUrlHandler("javascript", &browser, "open");

    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QModelIndex row = found_row(text);
    QVERIFY(row.isValid());
    QTableView* grid = m_form->dbgrd1;
    const QPoint at = grid->visualRect(row).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &event);
    QTRY_VERIFY(m_form->PopupMenu2->isVisible());
    m_form->PopupMenu2->close();

    const QList<QAction*> actions = m_form->PopupMenu2->actions();
    QStringList captions;
    for (const QAction* action : actions)
        captions << action->text();
    QCOMPARE(captions, (QStringList{"Copy", "Copy link", "Open link"}));
    QVERIFY(actions.at(0)->isEnabled());
    QCOMPARE(actions.at(1)->isEnabled(), !link.isEmpty());
    QCOMPARE(actions.at(2)->isEnabled(), !link.isEmpty());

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
    const QString user = QStringLiteral("eve") + QChar(0x202E) + QStringLiteral("gnp.exe");
    const QString identifier = QStringLiteral("https://a.example/") + QString(2000000, QLatin1Char('x'));
    {
        TwittArchive archive;
        archive.archive_open();
        archive.add_twitt(user, date, QStringLiteral("a post with odd fields"), identifier);
    }
    const QModelIndex row = found_row(QStringLiteral("odd fields"));
    QVERIFY(row.isValid());
    const QString cut = identifier.left(SearchGridModel::tooltip_field_chars) + QChar(0x2026);
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), details(date, user, cut));
    QCOMPARE(row.data(SearchGridModel::link_role).toString(), identifier); // the menu still has the whole of it

    // Through the grid as a hovering pointer asks for it.
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTableView* grid = m_form->dbgrd1;
    const QRect cell = grid->visualRect(row);
    QVERIFY(!cell.isEmpty());
    QHelpEvent hover(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(grid->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(clock.elapsed() < 60000); // a hang bound only
    const QString shown = QToolTip::text();
    QVERIFY(shown.size() < 4 * SearchGridModel::tooltip_field_chars + 1000);
    // What the tooltip draws is the text itself: no element of the date became markup.
    QTextDocument drawn;
    drawn.setHtml(shown);
    QCOMPARE(drawn.toPlainText(), details(date, user, cut));
    QVERIFY(!drawn.toHtml().contains(QLatin1String("<img")));
    QToolTip::hideText();
}

void TestSearchTab::add_posts_to_view()
{
    TwittArchive archive;
    archive.archive_open();
    archive.add_twitt_if_new(
        "amal", "Wed, 16 Dec 2026 09:00:00 +0000",
        QString::fromUtf8("amal: أهلاً وسهلاً بكم في الأرشيف\nSee https://news.example/harbour.\n"
                          "🖼 الميناء عند الفجر — https://files.example/media/1.jpg"),
        "https://mastodon.example/@amal/10", {QString(), {}, {"ar", "en"}});
    archive.add_twitt("amal", "Wed, 16 Dec 2026 09:05:00 +0000",
                      QString::fromUtf8("amal: 🔁 @bob@example.social:\nBob's words, shared. Café au lait."),
                      "https://mastodon.example/@amal/11");
    archive.add_twitt("amal", "not a date",
                      "amal: <img src=\"http://127.0.0.1:9/x.png\"> <b>bold</b> "
                      "<a href=\"javascript:alert(1)\">click</a> file:///etc/passwd javascript:alert(2) "
                      "ftp://files.example/x http://[::1 https://ok.example/a?b=1&c=\"2\"",
                      "at://did:plc:abc/app.bsky.feed.post/1");
}

// Searches for `text` and makes its one row the grid's current row, as a click does.
// After a check of the stored posts: "Deleted at source only" lists the posts gone at their source;
// the post view says what became of a post, shows the post it answers above it, and steps between
// its versions.
void TestSearchTab::deleted_only_and_what_became_of_a_post()
{
    {
        TwittArchive archive;
        archive.archive_open();
        QCOMPARE(archive.begin_recheck("abc"), 7);
        CheckedPost gone;
        gone.post = "1";
        gone.state = CheckedPost::Gone;
        CheckedPost reply;
        reply.post = "6";
        reply.state = CheckedPost::Present;
        reply.parent_state = CheckedPost::ParentKept;
        reply.parent_author = "@bob@other.example";
        reply.parent_text = "are you there?";
        archive.apply_recheck("abc", {gone, reply}, QStringList{"6"}, 1'800'000'000);
        archive.begin_recheck("abc");
        reply.version = reply.edited_at = "2027-01-20T08:00:00Z";
        reply.text = "goodbye then";
        reply.date = "Wed, 20 Jan 2027 08:00:00 +0000";
        QCOMPARE(archive.apply_recheck("abc", {reply}, std::nullopt, 1'800'000'100).edited, 1);
    }
    m_form->CheckBox3->setChecked(true);
    QCOMPARE(find_texts(""), QStringList{"Hello world"});
    select("Hello world");
    QTRY_VERIFY(m_form->PostView1->toPlainText().contains("Deleted at its source (seen "));

    m_form->CheckBox3->setChecked(false);
    select("say hello");
    const QString shown = m_form->PostView1->toPlainText();
    QVERIFY2(shown.contains("Pinned by the account"), qPrintable(shown));
    QVERIFY2(shown.contains("Version 1 of 2"), qPrintable(shown));
    QVERIFY2(shown.indexOf("are you there?") < shown.indexOf("say hello"), qPrintable(shown));
    QVERIFY(shown.contains("@bob@other.example"));
    // The link to the other version shows it.
    const qint64 later = RawConnection(m_dir->file_path("Twitts.mdb"))
                             .value("SELECT rowid FROM twitt WHERE dorv_twitt = 'goodbye then'")
                             .toLongLong();
    emit m_form->PostView1->anchorClicked(QUrl(QStringLiteral("dorv-version:%1").arg(later)));
    QTRY_VERIFY(m_form->PostView1->toPlainText().contains("goodbye then"));
    QVERIFY(m_form->PostView1->toPlainText().contains("Version 2 of 2"));
}

void TestSearchTab::select(const QString& text, bool loose)
{
    m_form->CheckBox2->setChecked(loose);
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QModelIndex row = found_row(text);
    QVERIFY2(row.isValid(), qPrintable(text));
    QTableView* grid = m_form->dbgrd1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(row).center());
    QCOMPARE(grid->currentIndex().row(), row.row());
}

namespace {

// The pieces of the view's text that are drawn marked, in order.
QStringList marked_pieces(const QTextDocument* document)
{
    QStringList pieces;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        bool open = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool marked = fragment.charFormat().background().style() != Qt::NoBrush;
            if (marked && open)
                pieces.last() += fragment.text();
            else if (marked)
                pieces << fragment.text();
            open = marked;
        }
    }
    return pieces;
}

// The view's links: each as its text and its address.
QList<QPair<QString, QString>> links_of(const QTextDocument* document)
{
    QList<QPair<QString, QString>> links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor())
                links << qMakePair(it.fragment().text(), format.anchorHref());
        }
    }
    return links;
}

QTextBlock block_with(const QTextDocument* document, const QString& text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return QTextBlock();
}

} // namespace

// Clicking a row shows its post below the grid; the arrow keys move through the posts and the view
// follows. The window grows for it on the "Search Twitts" tab only.
void TestSearchTab::post_view_follows_the_grid()
{
    PostView* view = m_form->PostView1;
    QVERIFY(!view->isVisible());
    QCOMPARE(m_form->size(), QSize(860, 372));
    QCOMPARE(find_texts("hello"), (QStringList{"Hello world", "say hello"}));
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(!view->isVisible()); // nothing chosen yet

    QTableView* grid = m_form->dbgrd1;
    const QModelIndex first = grid->model()->index(0, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(first).center());
    QVERIFY(view->isVisible());
    QCOMPARE(m_form->size(), QSize(860, 372 + post_pane_height));
    QCOMPARE(grid->geometry(), QRect(3, 31, 827, 282));
    QVERIFY(grid->geometry().bottom() < view->geometry().top());
    QVERIFY(m_form->TabSheet2->rect().contains(view->geometry()));
    QVERIFY(view->toPlainText().contains(first.data().toString()));

    QTest::keyClick(grid, Qt::Key_Down);
    const QModelIndex second = grid->model()->index(1, 0);
    QCOMPARE(grid->currentIndex(), second);
    QVERIFY(view->toPlainText().contains(second.data().toString()));
    QVERIFY(!view->toPlainText().contains(first.data().toString()));
    QTest::keyClick(grid, Qt::Key_Up);
    QVERIFY(view->toPlainText().contains(first.data().toString()));

    // The other tab has the window's own size; back on this tab, the post is there again.
    m_form->PageControl1->setCurrentIndex(0);
    QVERIFY(!view->isVisible());
    QCOMPARE(m_form->size(), QSize(860, 372));
    QCOMPARE(m_form->PageControl1->geometry(), QRect(8, 8, 841, 353));
    m_form->PageControl1->setCurrentIndex(1);
    QVERIFY(view->isVisible());
    QVERIFY(view->toPlainText().contains(first.data().toString()));

    // A new search empties the view until a row is chosen; the view stays where it was.
    QCOMPARE(find_texts("world"), QStringList{"Hello world"});
    QCOMPARE(view->toPlainText(), QString());
    QVERIFY(view->isVisible());
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
}

void TestSearchTab::post_view_shows_the_post_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("lines");     // the post's lines, as the view shows them
    QTest::addColumn<bool>("right_to_left");    // the direction of its first line
    QTest::addColumn<QStringList>("details");   // the lines above the post: date, author, languages, address
    QTest::addColumn<QStringList>("addresses"); // the links, in order
    const QString date = QStringLiteral("16 December 2026 14:30:00");
    QTest::newRow("Arabic, right to left")
        << QString::fromUtf8("الأرشيف")
        << QStringList{QString::fromUtf8("أهلاً وسهلاً بكم في الأرشيف"), "See https://news.example/harbour.",
                       QString::fromUtf8("🖼 الميناء عند الفجر — https://files.example/media/1.jpg")}
        << true << QStringList{"Date", date, "Language", "ar, en", "Address", "https://mastodon.example/@amal/10"}
        << QStringList{"https://mastodon.example/@amal/10", "https://news.example/harbour",
                       "https://files.example/media/1.jpg"};
    QTest::newRow("a repost names its author")
        << "Bob's words"
        << QStringList{QString::fromUtf8("🔁 @bob@example.social:"), "Bob's words, shared. Café au lait."} << false
        << QStringList{"Date",    QStringLiteral("16 December 2026 14:35:00"), "Author", "@bob@example.social",
                       "Address", "https://mastodon.example/@amal/11"}
        << QStringList{"https://mastodon.example/@amal/11"};
}

// The post whole, as its reader saw it: its lines, each in its own direction, the date on the
// user's clock, the author of a repost, and its address.
void TestSearchTab::post_view_shows_the_post()
{
    QFETCH(QString, search);
    QFETCH(QStringList, lines);
    QFETCH(bool, right_to_left);
    QFETCH(QStringList, details);
    QFETCH(QStringList, addresses);
    add_posts_to_view();
    select(search);
    const QTextDocument* document = m_form->PostView1->document();
    QStringList shown;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        shown << block.text();
    const qsizetype text_at = shown.indexOf(lines.first());
    QVERIFY2(text_at > 0, qPrintable(shown.join('|')));
    QCOMPARE(shown.mid(text_at, lines.size()), lines);
    QStringList above = shown.mid(0, text_at);
    above.removeAll(QString());
    QCOMPARE(above.size(), details.size());
    for (qsizetype i = 0; i < details.size(); ++i)
        QVERIFY2(above.at(i).contains(details.at(i)), qPrintable(above.at(i)));
    QStringList hrefs;
    for (const auto& link : links_of(document))
        hrefs << link.second;
    QCOMPARE(hrefs, addresses);

    const QTextBlock first = block_with(document, lines.first());
    QCOMPARE(first.blockFormat().layoutDirection(), right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    if (right_to_left) {
        // Its Latin line reads left to right, and the Arabic one ends at the right edge.
        QCOMPARE(block_with(document, lines.at(1)).blockFormat().layoutDirection(), Qt::LeftToRight);
        QCOMPARE(block_with(document, lines.at(2)).blockFormat().layoutDirection(), Qt::RightToLeft);
        const QTextLine line = first.layout()->lineAt(0);
        const qreal right = first.layout()->position().x() + line.naturalTextRect().right();
        QVERIFY2(right > document->textWidth() - 30, qPrintable(QString::number(right)));
    }
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
    // To look at, on a real display (xvfb-run).
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QCoreApplication::processEvents();
        const QRect frame = m_form->frameGeometry();
        m_form->screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(dir + QStringLiteral("/post-view-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
    }
}

void TestSearchTab::post_view_marks_found_words_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("exact, ASCII case ignored")
        << QString::fromUtf8("CAFé") << false << QStringList{QString::fromUtf8("Café")};
    QTest::newRow("exact") << "café" << false << QStringList{QString::fromUtf8("Café")};
    QTest::newRow("loose: accents") << "CAFE" << true << QStringList{QString::fromUtf8("Café")};
    QTest::newRow("loose: the stored word whole, marks included")
        << QString::fromUtf8("اهلا") << true << QStringList{QString::fromUtf8("أهلاً")};
    QTest::newRow("loose: the runs between wildcards")
        << QString::fromUtf8("اهلا%الارشيف") << true
        << QStringList{QString::fromUtf8("أهلاً"), QString::fromUtf8("الأرشيف")};
}

// The words the search found are marked in the post, as stored.
void TestSearchTab::post_view_marks_found_words()
{
    QFETCH(QString, search);
    QFETCH(bool, loose);
    QFETCH(QStringList, marked);
    add_posts_to_view();
    select(search, loose);
    QCOMPARE(marked_pieces(m_form->PostView1->document()), marked);
}

// Stored text is never markup, no resource is ever loaded, and only an http or https address is a
// link, which opens in the browser.
void TestSearchTab::post_view_takes_stored_text_as_text()
{
    add_posts_to_view();
    OpenedLinks browser;
    const QStringList schemes{"https", "http", "javascript", "file", "ftp"};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &browser, "open");
    const auto unset = qScopeGuard([&] {
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    });
    select("<b>bold</b>");
    PostView* view = m_form->PostView1;
    const QTextDocument* document = view->document();
    QVERIFY(view->toPlainText().contains(
        "<img src=\"http://127.0.0.1:9/x.png\"> <b>bold</b> <a href=\"javascript:alert(1)\">click</a>"));
    QVERIFY(view->toPlainText().contains("Address\nat://did:plc:abc/app.bsky.feed.post/1"));
    QVERIFY(view->toPlainText().contains("Date\nnot a date"));
    // The first address is written in the text, not asked for: the only links are the web addresses.
    const QList<QPair<QString, QString>> links = links_of(document);
    QCOMPARE(links, (QList<QPair<QString, QString>>{{"http://127.0.0.1:9/x.png", "http://127.0.0.1:9/x.png"},
                                                    {"https://ok.example/a?b=1&c=", "https://ok.example/a?b=1&c="}}));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
    // A resource the view did not add is nothing, even a file that is there.
    const QString picture = m_dir->file_path("there.png");
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    QVERIFY(!view->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isValid());
    QVERIFY(!view->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isValid());

    // A click on a link opens it in the browser.
    view->moveCursor(QTextCursor::Start);
    QVERIFY(view->find("https://ok.example"));
    const QTextCursor at = view->textCursor();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(at).center() + QPoint(2, 0));
    QTRY_COMPARE(browser.urls, QList<QUrl>{QUrl("https://ok.example/a?b=1&c=")});
    // Nothing else opens whatever the address: only the http and https of a click.
    QCOMPARE(PostView::openable(QUrl("javascript:alert(1)")), QString());
    QCOMPARE(PostView::openable(QUrl("file:///etc/passwd")), QString());
    QCOMPARE(PostView::openable(QUrl("https:///no-host")), QString());
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
}

// Keeps `picture` as the downloader keeps a file: named by its SHA-256 in the media folder.
QString TestSearchTab::keep_picture(TwittArchive& archive, const QString& url, const QImage& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    const QString path = m_dir->file_path("Twitts.media/" + media_relative_path(sha256));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return QString();
    archive.set_media_state(url, MediaState::Kept, QString(), 0, sha256, png.size(), "image/png");
    return path;
}

namespace {

// A picture to tell apart on screen: a sky of `sky` over a ground of `ground`, with a sun.
QImage landscape(QSize size, QColor sky, QColor ground)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(sky);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd0, 0x40));
    painter.drawEllipse(QPoint(size.width() * 3 / 4, size.height() / 4), size.height() / 8, size.height() / 8);
    painter.setBrush(ground);
    painter.drawRect(0, size.height() * 2 / 3, size.width(), size.height());
    return picture;
}

} // namespace

// An Arabic post with two pictures kept and two that are not: the pictures come from the kept files,
// scaled, each with its alt text; the others are placeholders with their address and why.
void TestSearchTab::post_view_shows_media()
{
    const QImage harbour = landscape(QSize(1200, 600), QColor(0x3a, 0x7b, 0xd5), QColor(0x20, 0x60, 0x90));
    const QImage hills = landscape(QSize(300, 400), QColor(0xe0, 0x70, 0x50), QColor(0x30, 0x90, 0x40));
    {
        TwittArchive archive;
        archive.archive_open();
        const QString text =
            QString::fromUtf8("amal: صور من رحلتنا إلى الإسكندرية\n"
                              "🖼 الميناء عند الفجر — https://files.example/media/1.png\n"
                              "🖼 Hills at dusk — https://files.example/media/2.png\n"
                              "🖼 https://files.example/media/3.png\n"
                              "🖼 السوق — https://files.example/media/4.png");
        PostExtras extras;
        extras.link = "https://mastodon.example/@amal/12";
        extras.media = {
            {"https://files.example/media/1.png", "image/png", "image", QString::fromUtf8("الميناء عند الفجر")},
            {"https://files.example/media/2.png", "image/png", "image", "Hills at dusk"},
            {"https://files.example/media/3.png", "image/png", "image", ""},
            {"https://files.example/media/4.png", "image/png", "image", QString::fromUtf8("السوق")}};
        QVERIFY(archive.add_twitt_if_new("amal", "Wed, 16 Dec 2026 09:10:00 +0000", text, "12", extras));
        QVERIFY(!keep_picture(archive, extras.media.at(0).url, harbour).isEmpty());
        QVERIFY(!keep_picture(archive, extras.media.at(1).url, hills).isEmpty());
        archive.set_media_state(extras.media.at(2).url, MediaState::Gone, "HTTP 410 Gone", 0);
        // Kept once, and its file taken away since.
        QVERIFY(QFile::remove(keep_picture(archive, extras.media.at(3).url, hills.mirrored())));
    }
    select(QString::fromUtf8("رحلتنا"));
    PostView* view = m_form->PostView1;
    const QTextDocument* document = view->document();
    QVERIFY(view->toPlainText().contains("Address\nhttps://mastodon.example/@amal/12"));
    QTRY_COMPARE_WITH_TIMEOUT(view->pictures_pending(), 0, 30000);

    // The two pictures, from disk, scaled to fit.
    QList<QImage> pictures;
    QList<qreal> lefts;
    QTextTable* table = nullptr;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            const QImage shown = document->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
            QVERIFY(!shown.isNull());
            QCOMPARE(QSizeF(image.width(), image.height()), QSizeF(shown.size()));
            pictures << shown;
            lefts << document->documentLayout()->blockBoundingRect(block).left();
            table = QTextCursor(block).currentTable();
        }
    }
    QCOMPARE(pictures.size(), 2);
    // In the document's order: a row's cells from the left.
    QCOMPARE(pictures.at(1).size(), QSize(PostView::picture_width, PostView::picture_width / 2));
    QCOMPARE(pictures.at(1).pixelColor(5, 5), QColor(0x3a, 0x7b, 0xd5));
    QCOMPARE(pictures.at(0).size(), QSize(PostView::picture_height * 3 / 4, PostView::picture_height));
    QCOMPARE(pictures.at(0).pixelColor(5, 5), QColor(0xe0, 0x70, 0x50));

    // Two a row, the first on the right as the post reads; each alt text under its picture, in its own direction.
    QVERIFY(table);
    QCOMPARE(table->columns(), 2);
    QCOMPARE(table->rows(), 2);
    QVERIFY2(lefts.at(1) > lefts.at(0), qPrintable(QStringLiteral("%1, %2").arg(lefts.at(0)).arg(lefts.at(1))));
    // Cells as they stand from the right.
    const auto cell_text = [&](int row, int column) {
        const QTextTableCell cell = table->cellAt(row, table->columns() - 1 - column);
        QStringList lines;
        for (auto it = cell.begin(); !it.atEnd(); ++it)
            lines << it.currentBlock().text();
        return lines;
    };
    QCOMPARE(cell_text(0, 0).last(), QString::fromUtf8("الميناء عند الفجر"));
    QCOMPARE(cell_text(0, 1).last(), QStringLiteral("Hills at dusk"));
    QCOMPARE(block_with(document, "Hills at dusk").blockFormat().layoutDirection(), Qt::LeftToRight);
    QCOMPARE(block_with(document, QString::fromUtf8("الميناء عند الفجر")).blockFormat().layoutDirection(),
             Qt::RightToLeft);
    QCOMPARE(cell_text(1, 0),
             (QStringList{QString::fromUtf8("🖼 Not kept: HTTP 410 Gone"), "https://files.example/media/3.png"}));
    QCOMPARE(cell_text(1, 1), (QStringList{QStringLiteral("🖼 Not kept: the kept file is missing from %1")
                                               .arg(QDir::toNativeSeparators(m_dir->file_path("Twitts.media"))),
                                           "https://files.example/media/4.png", QString::fromUtf8("السوق")}));
    QCOMPARE(m_form->Memo2->toPlainText(), QString());

    // To look at, on a real display (xvfb-run): the picture in docs/window.md, scrolled to the pictures.
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QRect frame = m_form->frameGeometry();
        m_form->screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(dir + QStringLiteral("/post-view.png"));
    }
}

// A feed may name any number of files, with addresses of any length: the view shows a bounded part.
// A video's captions, kept: listed as a file with its type and address, not drawn as a picture.
void TestSearchTab::post_view_lists_kept_captions_as_a_file()
{
    const QString url = "https://pds.example/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=bafkcapen";
    {
        TwittArchive archive;
        archive.archive_open();
        PostExtras extras;
        extras.media = {{url, "text/vtt", "document", "Captions (en)"}};
        QVERIFY(archive.add_twitt_if_new("amal", "Wed, 16 Dec 2026 09:10:00 +0000", "amal: fireworks with captions",
                                         "13", extras));
        const QByteArray vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\nFireworks\n";
        const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(vtt, QCryptographicHash::Sha256).toHex());
        const QString path = m_dir->file_path("Twitts.media/" + media_relative_path(sha256));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(vtt) == vtt.size());
        archive.set_media_state(url, MediaState::Kept, QString(), 0, sha256, vtt.size(), "text/vtt");
    }
    select("captions");
    PostView* view = m_form->PostView1;
    QTRY_COMPARE_WITH_TIMEOUT(view->pictures_pending(), 0, 30000);
    QVERIFY2(view->toPlainText().contains(QString::fromUtf8("📎 Kept in the media folder: text/vtt\n") + url),
             qPrintable(view->toPlainText()));
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
}

void TestSearchTab::post_view_bounds_what_a_feed_names()
{
    {
        TwittArchive archive;
        archive.archive_open();
        PostExtras extras;
        extras.media << MediaRef{"https://files.example/" + QString(70000, 'x'), "image/png", "image", "long"};
        for (int i = 1; i < 40; ++i)
            extras.media << MediaRef{QStringLiteral("https://files.example/%1.png").arg(i), "image/png", "image", ""};
        QVERIFY(archive.add_twitt_if_new("amal", "d", "amal: many files", "13", extras));
    }
    select("many files");
    const QTextDocument* document = m_form->PostView1->document();
    QTextTable* table = nullptr;
    for (QTextBlock block = document->begin(); block.isValid() && !table; block = block.next()) {
        if (block.text() == QLatin1String("long"))
            table = QTextCursor(block).currentTable();
    }
    QVERIFY(table);
    QCOMPARE(table->rows() * table->columns(), int(PostView::max_media));
    QVERIFY(block_with(document, "8 more files are not shown").isValid());
    const QString cut = "https://files.example/" + QString(PostView::max_address_chars - 22, 'x') + QChar(0x2026);
    QVERIFY(block_with(document, cut).isValid());
    QCOMPARE(m_form->Memo2->toPlainText(), QString());
}

namespace {

// The pictures a document shows, as their sizes; a placeholder counts as the size it is drawn.
QList<QSize> shown_pictures(const QTextDocument* document)
{
    QList<QSize> sizes;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                const QImage shown =
                    document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()))
                        .value<QImage>();
                sizes << shown.size();
            }
        }
    }
    return sizes;
}

} // namespace

// A post naming many large pictures (a few KB each on disk, tens of megapixels open): its words are
// there as soon as the row is clicked, each picture a placeholder until it is read, off the UI
// thread and at the size shown. Another post clicked meanwhile drops what was left of the first.
void TestSearchTab::post_view_shows_words_before_large_pictures()
{
    QImage large(3000, 3000, QImage::Format_RGB32);
    large.fill(QColor(0x22, 0x88, 0x44));
    {
        TwittArchive archive;
        archive.archive_open();
        PostExtras extras;
        for (int i = 0; i < int(PostView::max_media); ++i)
            extras.media << MediaRef{QStringLiteral("https://files.example/large/%1.png").arg(i), "image/png", "image",
                                     QString()};
        QVERIFY(archive.add_twitt_if_new("amal", "d", "amal: large pictures", "20", extras));
        QVERIFY(archive.add_twitt_if_new("amal", "d", "amal: words alone", "21", PostExtras{}));
        // One file, kept under every address.
        const QFileInfo kept(keep_picture(archive, extras.media.first().url, large));
        QVERIFY(kept.isFile());
        for (const MediaRef& m : std::as_const(extras.media))
            archive.set_media_state(m.url, MediaState::Kept, QString(), 0, kept.fileName(), kept.size(), "image/png");
    }
    PostView* view = m_form->PostView1;
    select("large pictures");
    // At once, before any event: the words, and every picture still a placeholder.
    QVERIFY(view->toPlainText().contains("large pictures"));
    QVERIFY2(view->pictures_pending() > 0, qPrintable(QString::number(view->pictures_pending())));
    QCOMPARE(shown_pictures(view->document()).size(), int(PostView::max_media));

    select("words alone");
    QCOMPARE(view->pictures_pending(), 0);
    QVERIFY(view->toPlainText().contains("words alone"));

    select("large pictures");
    QTRY_COMPARE_WITH_TIMEOUT(view->pictures_pending(), 0, 120000);
    QCOMPARE(shown_pictures(view->document()),
             QList<QSize>(PostView::max_media, QSize(PostView::picture_height, PostView::picture_height)));
}

QTEST_MAIN(TestSearchTab)
#include "test_search_tab.moc"
