#include "archive/archive_schema.h"
#include "support/raw_connection.h"
#include "support/rechecked_account.h"
#include "support/temp_current_folder.h"
#include "timeline/run_settings.h"
#include "ui/Unit1.h"
#include "ui/post_view.h"
#include "ui/search_grid_model.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

// "Check stored posts again" as a user presses it: the real window, the timeline service on
// loopback in front of a double of the live source that deletes and edits posts between presses,
// and an archive that already holds the account's posts.
class TestWindowRecheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void a_press_marks_what_became_of_the_posts_data();
    void a_press_marks_what_became_of_the_posts();
    void cancel_half_way_leaves_nothing_half_marked();

private:
    // The double with `count` posts of alice, the window in front of its service, and the posts
    // stored by the window's own run.
    void start(RecheckedAccount::Service service, int count);
    QString log() const { return m_form->Memo2->toPlainText(); }
    // Presses the recheck's button and waits for the recheck's `n`-th end line in the log.
    void press_recheck(int n, const QString& end = QStringLiteral("done;"));
    // The rows of the grid after a search with "Deleted at source only" ticked.
    QStringList deleted_only_rows();
    QList<QStringList> state() const;
    QString value(const QString& sql, const QVariantList& values = {}) const;

    std::unique_ptr<TempCurrentFolder> m_dir;
    std::unique_ptr<RecheckedAccount> m_source;
    std::unique_ptr<TForm1> m_form;
};

void TestWindowRecheck::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
}

void TestWindowRecheck::cleanup()
{
    m_form.reset();
    m_source.reset();
    m_dir.reset();
}

void TestWindowRecheck::start(RecheckedAccount::Service service, int count)
{
    m_source = std::make_unique<RecheckedAccount>();
    QVERIFY(m_source->start(service, count));
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = m_source->timeline_base();
    m_form = std::make_unique<TForm1>(settings);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->Edit1->setText(m_source->user());
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 60000);
    QTRY_VERIFY(m_form->Button4->isEnabled());
    QCOMPARE(value("SELECT count(*) FROM twitt"), QString::number(count));
}

void TestWindowRecheck::press_recheck(int n, const QString& end)
{
    const QString line = QStringLiteral("Recheck of %1 %2").arg(m_source->user(), end);
    QVERIFY(m_form->Button4->isEnabled());
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().count(line) == n, 60000);
    QTRY_VERIFY(m_form->Button4->isEnabled());
    QTRY_VERIFY(!m_form->BMDThread1->running());
}

QStringList TestWindowRecheck::deleted_only_rows()
{
    m_form->PageControl1->setCurrentIndex(1);
    if (!m_form->CheckBox3->isChecked())
        QTest::mouseClick(m_form->CheckBox3, Qt::LeftButton, {}, QPoint(4, m_form->CheckBox3->height() / 2));
    if (!m_form->CheckBox3->isChecked())
        return {QStringLiteral("(the check box did not take the click)")};
    m_form->Edit2->clear();
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QSqlQueryModel* model = m_form->datasource1;
    while (model->canFetchMore())
        model->fetchMore();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

QList<QStringList> TestWindowRecheck::state() const
{
    return archive_rows(m_dir->file_path("Twitts.mdb"),
                        QStringLiteral("SELECT t.dorv_guid, t.dorv_twitt, p.post, p.version, p.edited_at, "
                                       "c.deleted_at, c.pinned, c.parent_text, c.due FROM twitt AS t LEFT JOIN "
                                       "twitt_post AS p ON p.twitt_id = t.rowid LEFT JOIN post_check AS c ON c.post = "
                                       "p.post ORDER BY t.rowid"));
}

QString TestWindowRecheck::value(const QString& sql, const QVariantList& values) const
{
    return RawConnection(m_dir->file_path("Twitts.mdb")).value(sql, values).toString();
}

void TestWindowRecheck::a_press_marks_what_became_of_the_posts_data()
{
    QTest::addColumn<int>("service");
    QTest::newRow("mastodon") << int(RecheckedAccount::mastodon);
    QTest::newRow("bluesky") << int(RecheckedAccount::bluesky);
}

// A first press looks at every stored post (Bluesky's version of each is the one seen then); after
// a deletion and an edit upstream, a second press marks the one gone and stores the other's new
// version; "Deleted at source only" then lists the gone one, and a third press changes nothing.
void TestWindowRecheck::a_press_marks_what_became_of_the_posts()
{
    QFETCH(int, service);
    start(RecheckedAccount::Service(service), 12);
    const QString user = m_source->user();

    press_recheck(1);
    QVERIFY2(log().contains(QStringLiteral("Checking 12 stored posts of %1 again.").arg(user)), qPrintable(log()));
    QCOMPARE(m_form->Label4->text(), QStringLiteral("Checked 12 of 12 posts of %1").arg(user));
    QVERIFY(deleted_only_rows().isEmpty());

    m_source->remove(2);
    m_source->edit(3, QStringLiteral("alice says 3, corrected"));
    m_form->PageControl1->setCurrentIndex(0);
    press_recheck(2);
    QVERIFY2(log().contains(QStringLiteral("Recheck of %1 done; 12 of 12 posts checked: 1 newly gone at the source, 0 "
                                           "back, 1 new versions")
                                .arg(user)),
             qPrintable(log()));
    QCOMPARE(m_form->Label4->text(), QStringLiteral("Checked 12 of 12 posts of %1").arg(user));
    // Kept and marked gone; the new version beside the old.
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("13"));
    QVERIFY(QDateTime::fromString(value("SELECT deleted_at FROM post_check WHERE post = ?", {m_source->guid(2)}),
                                  Qt::ISODate)
                .isValid());
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("1"));
    QVERIFY(value("SELECT t.dorv_twitt FROM twitt AS t JOIN twitt_post AS p ON p.twitt_id = t.rowid WHERE p.post = ? "
                  "AND p.edited_at IS NOT NULL",
                  {m_source->guid(3)})
                .contains("alice says 3, corrected"));

    // The grid lists the gone post alone, and its view says so.
    const QStringList rows = deleted_only_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows.first().contains("alice says 2"), qPrintable(rows.first()));
    QTableView* grid = m_form->dbgrd1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    QTRY_VERIFY(m_form->PostView1->toPlainText().contains("Deleted at its source (seen "));

    // Nothing changed upstream: a press changes nothing stored.
    const QList<QStringList> before = state();
    m_form->PageControl1->setCurrentIndex(0);
    press_recheck(3);
    QVERIFY2(log().contains(QStringLiteral("Recheck of %1 done; 12 of 12 posts checked: 0 newly gone at the source, 0 "
                                           "back, 0 new versions, 0 parents kept, 0 pins changed.")
                                .arg(user)),
             qPrintable(log()));
    QCOMPARE(state(), before);
    QCOMPARE(deleted_only_rows(), rows);
}

// Cancel, pressed while the recheck's second request is under way: the posts of the first are
// stored whole, the rest are still due and unmarked, and the next press goes on with those only.
void TestWindowRecheck::cancel_half_way_leaves_nothing_half_marked()
{
    start(RecheckedAccount::mastodon, 250);
    QStringList removed;
    for (int k = 2; k <= 250; k += 50) {
        m_source->remove(k);
        removed << m_source->guid(k);
    }
    // Each upstream call takes a while: a request of a hundred posts takes seconds.
    UpstreamFault slow;
    slow.kind = UpstreamFault::Slow;
    slow.delay_ms = 400;
    m_source->upstream().set_fault(slow);

    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_form->Label4->text() == QStringLiteral("Checked 100 of 250 posts of %1").arg(m_source->user()), 60000);
    QVERIFY(!m_form->Button4->isEnabled());
    QVERIFY(!m_form->Button1->isEnabled());
    QVERIFY(m_form->Button3->isEnabled());
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    const QString cancelled = QStringLiteral("Recheck of %1 cancelled; 100 of 250 posts checked").arg(m_source->user());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(cancelled), 60000);
    QTRY_VERIFY(m_form->Button4->isEnabled());

    // Each post either checked whole or still due, and only checked ones marked.
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE due = 1 AND checked_at IS NULL"), QStringLiteral("150"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE due = 0 AND checked_at IS NOT NULL"), QStringLiteral("100"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL AND due = 1"), QStringLiteral("0"));
    int removed_checked = 0;
    for (const QString& guid : std::as_const(removed))
        removed_checked += value("SELECT count(*) FROM post_check WHERE post = ? AND due = 0", {guid}).toInt();
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QString::number(removed_checked));

    // The next press asks about the 150 left, and every removed post ends marked.
    m_source->upstream().set_fault({});
    press_recheck(1);
    QVERIFY2(log().contains(QStringLiteral("Checking 150 stored posts of %1 again.").arg(m_source->user())),
             qPrintable(log()));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE due = 1"), QStringLiteral("0"));
    QCOMPARE(value("SELECT count(*) FROM post_check WHERE deleted_at IS NOT NULL"), QStringLiteral("5"));
    QCOMPARE(value("SELECT count(*) FROM twitt"), QStringLiteral("250"));
}

QTEST_MAIN(TestWindowRecheck)
#include "test_window_recheck.moc"
