/*
 * Starts a local timeline service and a fresh archive in a temporary current folder for each test,
 * opens the real window on them, and checks its accessibility tree, geometry, direction and
 * keyboard handling. init() prepares the service and archive, each test then calls make_form() for
 * its language, and cleanup() takes everything down in the opposite direction. Tests read results
 * from the window's widgets, from its log through log(), and straight from the archive through
 * rows() and archive_rows(). The translator and the layout direction belong to the whole
 * application, so they have to be put back between tests.
 */
#include "archive/archive_schema.h"
#include "support/fault_plan.h"
#include "support/raw_connection.h"
#include "support/temp_current_folder.h"
#include "support/test_posts.h"
#include "timeline-service/server/timeline_service.h"
#include "ui/Unit1.h"
#include "ui/dorv_application.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextTable>
#include <QTranslator>

// The window in each language, read through its accessibility tree as an assistive tool reads it, and
// driven from the keyboard alone.
class TestWindowAccess : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and each of its data rows, so
    // the English and Arabic rows never share a window, a service or an archive.
    void init();
    void cleanup();
    void every_control_is_named_data();
    void every_control_is_named();
    void nothing_is_cut_or_overlaps_data();
    void nothing_is_cut_or_overlaps();
    void arabic_window_is_mirrored();
    void arabic_search_tab_and_post_view();
    void keyboard_alone_archives_and_finds();
    void escape_cancels_a_stalled_page();
    void arabic_mnemonics();

private:
    // Has to come after init(), since it takes the service's address, and after any row a test
    // wants in the archive before the window opens.
    void make_form(const QString& language);
    int rows();
    QString log() const { return m_form->Memo2->toPlainText(); }

    // Members are destroyed in reverse order of declaration, so the form goes before the
    // translator, folder and service it was made with, the same order cleanup() begins with.
    std::unique_ptr<TimelineService> m_service;
    std::unique_ptr<TempCurrentFolder> m_dir;
    // Null unless make_form() was asked for Arabic; cleanup() relies on that to know whether there
    // is a translator to remove.
    std::unique_ptr<QTranslator> m_arabic;
    std::unique_ptr<TForm1> m_form;
};

namespace {

// A copy of what one node reported when the tree was walked. Later changes to the window do not
// show in it, and the object is not owned.
struct Named
{
    QAccessible::Role role;
    QString name;
    QString description;
    QRect rect;
    // Null for nodes that have no QObject of their own, so only whole widgets can be looked up by
    // it.
    QObject* object;
};

// Every node of the tree below `node`, as a screen reader walks it.
void walk(QAccessibleInterface* node, QList<Named>& out)
{
    // Depth first, a parent before its children, which gives the order names_of() passes on. The
    // starting node itself is not added, and it must not be null.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child)
            continue;
        out.append({child->role(), child->text(QAccessible::Name), child->text(QAccessible::Description), child->rect(),
                    child->object()});
        walk(child, out);
    }
}

QList<Named> tree_of(QWidget* window)
{
    // The list is a snapshot: a widget a test wants to see in its shown state must be made visible
    // before this call.
    QList<Named> all;
    walk(QAccessible::queryAccessibleInterface(window), all);
    return all;
}

// The roles that must carry a name. Nodes of other roles, such as plain containers, may be
// nameless without failing the test.
const QSet<QAccessible::Role> control_roles{QAccessible::EditableText, QAccessible::PushButton,  QAccessible::CheckBox,
                                            QAccessible::Table,        QAccessible::ProgressBar, QAccessible::PageTab};

// One character from U+0600 to U+06FF is enough, so a caption that mixes Arabic with digits or
// Latin letters still counts as Arabic.
bool is_arabic(const QString& text)
{
    static const QRegularExpression arabic(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
    return text.contains(arabic);
}

// The names of the controls of one role, in the tree's order.
QStringList names_of(const QList<Named>& tree, QAccessible::Role role)
{
    QStringList names;
    for (const Named& n : tree)
        if (n.role == role)
            names << n.name;
    return names;
}

} // namespace

// If a check fails here, Qt Test skips the test function, so no test runs without its service or
// folder. The 45 posts, dated a day (24 * 3600 seconds) apart from the start of 2011, are the
// number the keyboard test later expects to find stored.
void TestWindowAccess::init()
{
    m_service = std::make_unique<TimelineService>();
    QVERIFY(m_service->listen() != 0);
    m_service->add_account(QStringLiteral("abc"),
                           test_posts(45, {QString::fromUtf8("تغريدة رقم "), 1,
                                           QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC), 24 * 3600}));
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
}

// The form goes first, while the service and the folder it works with still exist. The translator
// is removed from the application before it is deleted, and the direction is set back because the
// next test's window would otherwise inherit right to left.
void TestWindowAccess::cleanup()
{
    m_form.reset();
    if (m_arabic) {
        QCoreApplication::removeTranslator(m_arabic.get());
        m_arabic.reset();
    }
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    m_service.reset();
    m_dir.reset();
}

// The window as the tool makes it for `language`: "en" as written, "ar" with the translation the
// build made and the direction it gives.
void TestWindowAccess::make_form(const QString& language)
{
    if (language == QLatin1String("ar")) {
        m_arabic = std::make_unique<QTranslator>();
        QVERIFY(m_arabic->load(QStringLiteral(DORV_TRANSLATIONS_BUILD "/dorv-twitter_ar.qm")));
        // Installed before the form is made, so that texts looked up during its construction are
        // already translated.
        QCoreApplication::installTranslator(m_arabic.get());
        // translate() returns the source text when there is no translation. Without an entry for
        // it the result is "QT_LAYOUT_DIRECTION", which is not "RTL", and the window would be left
        // to right.
        QGuiApplication::setLayoutDirection(QCoreApplication::translate("QGuiApplication", "QT_LAYOUT_DIRECTION") ==
                                                    QLatin1String("RTL")
                                                ? Qt::RightToLeft
                                                : Qt::LeftToRight);
    }
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = m_service->base_url();
    m_form = std::make_unique<TForm1>(settings);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

int TestWindowAccess::rows()
{
    // Reads the archive over its own query instead of asking the window. A result without rows
    // gives -1, which no real count can equal, so it cannot pass for an empty archive.
    const auto count = archive_rows(m_dir->file_path("Twitts.mdb"), QStringLiteral("SELECT count(*) FROM twitt"));
    return count.isEmpty() ? -1 : count.first().first().toInt();
}

void TestWindowAccess::every_control_is_named_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Arabic") << "ar";
}

// A control without a name is read as "text" or "button"; in English the names are the window's own
// captions, in Arabic every caption is Arabic.
void TestWindowAccess::every_control_is_named()
{
    QFETCH(QString, language);
    make_form(language);
    // Has to be set before the tree is read, since the snapshot is taken only once.
    m_form->ProgressBar1->setVisible(true); // shown while a run has a count
    const QList<Named> tree = tree_of(m_form.get());
    QSet<QObject*> seen;
    for (const Named& n : tree) {
        seen.insert(n.object);
        if (control_roles.contains(n.role))
            QVERIFY2(!n.name.trimmed().isEmpty(), qPrintable(QStringLiteral("a control of role %1 at %2,%3 has no name")
                                                                 .arg(n.role)
                                                                 .arg(n.rect.x())
                                                                 .arg(n.rect.y())));
    }
    // The loop above judges only nodes that are there; a control absent from the tree would pass
    // it unnoticed. This makes sure each of these widgets was reached.
    for (QWidget* w : std::initializer_list<QWidget*>{m_form->Edit1, m_form->Edit2, m_form->Memo1, m_form->Memo2,
                                                      m_form->dbgrd1, m_form->ProgressBar1, m_form->PostView1})
        QVERIFY2(seen.contains(w), qPrintable(w->objectName()));

    const QStringList tabs = names_of(tree, QAccessible::PageTab);
    const QStringList buttons = names_of(tree, QAccessible::PushButton);
    const QStringList checks = names_of(tree, QAccessible::CheckBox);
    if (language == QLatin1String("en")) {
        // Tabs and check boxes must match in number and order, and the list includes controls of
        // the tab that is not current. Buttons are only looked for, so others may be in the tree.
        QCOMPARE(tabs, (QStringList{"Download Twitts", "Search Twitts"}));
        for (const char* caption : {"Get Twitts", "Cancel", "Find"})
            QVERIFY2(buttons.contains(QLatin1String(caption)), qPrintable(buttons.join(", ")));
        QCOMPARE(checks, (QStringList{"Get Duplicat data", "Ignore marks and letter forms", "Deleted at source only"}));
        QCOMPARE(QAccessible::queryAccessibleInterface(m_form->Edit1)->text(QAccessible::Name),
                 QStringLiteral("User name"));
    } else {
        // The sizes are checked first because the loop below would pass on empty lists.
        QCOMPARE(tabs.size(), 2);
        QCOMPARE(checks.size(), 3);
        for (const QString& name : tabs + checks)
            QVERIFY2(is_arabic(name) && !name.contains(QLatin1Char('&')), qPrintable(name));
        // The caption itself holds an '&' that marks the mnemonic, but the spoken name must not.
        // The button is asked directly, so a failure names the one concerned.
        for (QPushButton* b : {m_form->Button1, m_form->Button2, m_form->Button3}) {
            const QString name = QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
            QVERIFY2(is_arabic(name) && !name.contains(QLatin1Char('&')), qPrintable(name));
        }
        for (QWidget* w : std::initializer_list<QWidget*>{m_form->Edit1, m_form->Edit2, m_form->Memo1, m_form->Memo2,
                                                          m_form->dbgrd1, m_form->PostView1, m_form->ProgressBar1})
            QVERIFY2(is_arabic(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name)),
                     qPrintable(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name)));
    }
}

void TestWindowAccess::nothing_is_cut_or_overlaps_data()
{
    // Same two languages; a row added there is run here too.
    every_control_is_named_data();
}

// On both tabs, with the progress bar and the post view showing: every caption fits its control, and
// no two controls of a tab overlap.
void TestWindowAccess::nothing_is_cut_or_overlaps()
{
    QFETCH(QString, language);
    make_form(language);
    m_form->ProgressBar1->setVisible(true);
    // A long progress text, so the label is measured in a filled state. Its width is exempt below,
    // but it must still stay inside the page and clear of its neighbours.
    m_form->Label6->setText(QStringLiteral("page 12, 230 items stored, 5 min 12 s elapsed"));
    for (int tab = 0; tab < 2; ++tab) {
        m_form->PageControl1->setCurrentIndex(tab);
        QWidget* page = m_form->PageControl1->widget(tab);
        QTRY_VERIFY(page->isVisible());
        // Applies any pending layout at once; otherwise the positions read below could be those
        // from before the tab was shown. A page without a layout has nothing to apply.
        if (page->layout())
            page->layout()->activate();
        QList<QWidget*> shown;
        // Direct children only, because their geometry is in the page's own coordinates and can be
        // compared with the page and with each other. Hidden controls are left out, as they may
        // share room with shown ones.
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(page))
                shown << w;
        for (QWidget* w : shown) {
            const QString what =
                QStringLiteral("%1 %2 %3")
                    .arg(w->metaObject()->className(), QString::number(w->x()), QString::number(w->y()));
            QVERIFY2(page->rect().contains(w->geometry()), qPrintable(what));
            // A label's words fit (a space after them may not), a button's caption with a little frame,
            // a check box's with its mark. The progress line is cut to its room by design, and
            // shows whole in its tooltip.
            int needs = 0;
            // Controls of other kinds keep a need of 0 and pass. For a button the '&' is not
            // drawn, so it is not measured: a caption 50 pixels wide needs a button of at least
            // 56.
            if (auto* label = qobject_cast<QLabel*>(w); label && label != m_form->Label6)
                needs = label->fontMetrics().horizontalAdvance(label->text().trimmed());
            else if (auto* button = qobject_cast<QPushButton*>(w))
                needs = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))) + 6;
            else if (qobject_cast<QCheckBox*>(w))
                needs = w->sizeHint().width();
            QVERIFY2(w->width() >= needs,
                     qPrintable(what + QStringLiteral(" needs %1, has %2").arg(needs).arg(w->width())));
            // Touching is allowed: on the same line, a control at x 10 with width 20 and one
            // starting at x 30 do not intersect, while one starting at x 29 does.
            for (QWidget* other : shown)
                if (other != w)
                    QVERIFY2(!w->geometry().intersects(other->geometry()),
                             qPrintable(what + QStringLiteral(" overlaps ") + other->metaObject()->className()));
        }
    }
}

// The first tab on the right, the user name right of its buttons, the grid's columns from the right;
// the texts view stays right to left and the log, whose lines are English, left to right.
void TestWindowAccess::arabic_window_is_mirrored()
{
    make_form(QStringLiteral("ar"));
    QVERIFY(m_form->isRightToLeft());
    const QTabBar* bar = m_form->PageControl1->tabBar();
    QVERIFY(bar->tabRect(0).left() > bar->tabRect(1).left());
    QVERIFY(m_form->Edit1->x() > m_form->Button1->x());
    QVERIFY(m_form->Button1->x() > m_form->Button3->x());
    // Mirrored, the label lines up with its field by the right edge instead of the left: a label
    // at 700 with width 100 matches a field at 600 with width 200, both ending at 800.
    QVERIFY(m_form->Label1->x() + m_form->Label1->width() == m_form->Edit1->x() + m_form->Edit1->width());
    QVERIFY(m_form->CheckBox1->x() < m_form->Button3->x());
    // The second tab's positions are compared only once it is showing, since a page that was never
    // shown may not be laid out yet.
    m_form->PageControl1->setCurrentIndex(1);
    QTRY_VERIFY(m_form->dbgrd1->isVisible());
    QVERIFY(m_form->Edit2->x() > m_form->Button2->x());
    QVERIFY(m_form->dbgrd1->isRightToLeft());
    QVERIFY(m_form->Memo1->isRightToLeft());
    QVERIFY(m_form->Memo2->isLeftToRight());
    // Translation and mirroring must leave the window's size as it is.
    QCOMPARE(m_form->size(), QSize(860, 372));
}

// The grid's title and tooltip and the post view's labels in Arabic, the labels on the right; the
// stored values as they are.
void TestWindowAccess::arabic_search_tab_and_post_view()
{
    {
        // The row is stored before the window exists, and the block ends this connection's life
        // before the form opens the same archive.
        RawConnection archive(m_dir->file_path("Twitts.mdb"));
        QVERIFY(archive.exec(QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) "
                                            "VALUES ('me', '2026-12-15T10:00:00Z', ?, 'https://example.org/1')"),
                             {QString::fromUtf8("مرحبا بالعالم")}));
    }
    make_form(QStringLiteral("ar"));
    QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE(m_form->PageControl1->currentIndex(), 1);
    // Nothing was typed into the search field: an empty search must list the one stored row.
    QTest::keyClick(m_form->Edit2, Qt::Key_Return);
    QTRY_COMPARE(m_form->datasource1->rowCount(), 1);
    QCOMPARE(m_form->datasource1->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("نص التغريدة"));
    const QString tip = m_form->datasource1->index(0, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(QString::fromUtf8("التاريخ: ")) && tip.contains(QStringLiteral("https://example.org/1")),
             qPrintable(tip));

    m_form->dbgrd1->setFocus();
    // Moving to a row with the keyboard is what brings up the post view, which is not expected to
    // be visible straight away.
    QTest::keyClick(m_form->dbgrd1, Qt::Key_Down);
    QTRY_VERIFY(m_form->PostView1->isVisible());
    const QString shown = m_form->PostView1->toPlainText();
    for (const char* label : {"التاريخ", "الرابط"})
        QVERIFY2(shown.contains(QString::fromUtf8(label)), qPrintable(shown));
    QVERIFY(shown.contains(QString::fromUtf8("مرحبا بالعالم")));
    QVERIFY(!shown.contains(QStringLiteral("Date")));
    // The document opens with a block in front of the table, so the cursor moves one block on to
    // stand in the first cell. currentTable() is null outside a table, hence the check before its
    // format is read.
    QTextCursor at_start(m_form->PostView1->document());
    at_start.movePosition(QTextCursor::NextBlock);
    QVERIFY(at_start.currentTable());
    QCOMPARE(at_start.currentTable()->format().layoutDirection(), Qt::RightToLeft);
}

// A user name and Enter store the posts; Ctrl+Tab, a search text and Enter list them; Ctrl+Shift+Tab
// goes back. The focus is always where the next key belongs.
void TestWindowAccess::keyboard_alone_archives_and_finds()
{
    make_form(QStringLiteral("en"));
    // No widget has the focus until the window is active, and the keys below go to whichever
    // widget has it. Sending them there, not to a named field, is what proves that the focus is
    // right.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTRY_COMPARE(QApplication::focusWidget(), m_form->Edit1);

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Compelete."), 60000);
    QCOMPARE(rows(), 45);

    // A disabled field cannot hold the focus, so the next key waits until the field accepts input
    // again after the run.
    QTRY_VERIFY(m_form->Edit1->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_form->PageControl1->currentIndex(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->Edit2);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The expected count comes from the archive instead of being fixed here. No arg() is applied,
    // so '%1%' stays a LIKE pattern for a 1 anywhere in the text. More than one match is required,
    // so that a list of a single row cannot pass.
    const auto found = archive_rows(m_dir->file_path("Twitts.mdb"),
                                    QStringLiteral("SELECT count(*) FROM twitt WHERE dorv_twitt LIKE '%1%'"));
    QVERIFY(!found.isEmpty() && found.first().first().toInt() > 1);
    QTRY_COMPARE(m_form->datasource1->rowCount(), found.first().first().toInt());

    // From the grid too, which would take Tab for itself.
    m_form->dbgrd1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_form->dbgrd1);
    // Qt reports Shift+Tab as Key_Backtab, so Ctrl+Shift+Tab has to be sent this way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_form->PageControl1->currentIndex(), 0);
    QTRY_COMPARE(QApplication::focusWidget(), m_form->Edit1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_form->PageControl1->currentIndex(), 1);
    // From the last tab, Ctrl+Tab goes round to the first: 1 becomes 0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_form->PageControl1->currentIndex(), 0);
}

void TestWindowAccess::escape_cancels_a_stalled_page()
{
    make_form(QStringLiteral("en"));
    // Far longer than the 30 seconds allowed below, so it is Escape that ends the stalled page and
    // not the timeout.
    m_form->set_stall_timeout(std::chrono::minutes(2));
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // Set before the run starts. Once the service has counted two requests, the first page has
    // been asked for and the second is the one being held.
    m_service->set_fault(fault(TimelineService::Fault::Stall).on_page(2));
    QTest::keyClicks(m_form->Edit1, QStringLiteral("abc"));
    // The keypad's Enter, a different key code from the Key_Return used in the other tests; both
    // must start a run.
    QTest::keyClick(m_form->Edit1, Qt::Key_Enter);
    QTRY_COMPARE(m_service->request_count(), 2);
    // The focus is wherever the user left it: on the log here.
    m_form->Memo2->setFocus();
    QTest::keyClick(m_form->Memo2, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith("Cancel By User."), 30000);
    // Of the 45 posts, the 20 of the first page stay stored after the cancel, and nothing of the
    // stalled page is added.
    QCOMPARE(rows(), 20);
    QTRY_VERIFY(!m_form->BMDThread1->running());
}

// In Arabic the buttons and check boxes show a mnemonic of an Arabic letter: Alt and the letter does
// what a click does.
void TestWindowAccess::arabic_mnemonics()
{
    make_form(QStringLiteral("ar"));
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // Exactly one '&' per caption, so the character after it is without doubt the mnemonic.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_form->Button1, m_form->Button2, m_form->Button3,
                                                                      m_form->CheckBox1, m_form->CheckBox2})
        QVERIFY2(b->text().count(QLatin1Char('&')) == 1 && is_arabic(b->text()), qPrintable(b->text()));
    QVERIFY(m_form->CheckBox1->isChecked());
    // The letter is read from the caption, not fixed here, so a changed translation does not break
    // the test. With '&' at index 2 the letter is the one at index 3.
    const QChar letter = m_form->CheckBox1->text().at(m_form->CheckBox1->text().indexOf(QLatin1Char('&')) + 1);
    // For an Arabic letter the key code is its Unicode value. The text is passed along as well,
    // and Click sends both the press and the release.
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key(letter.unicode()), QString(letter),
                        Qt::AltModifier);
    QTRY_VERIFY(!m_form->CheckBox1->isChecked());
    // The form's own setting must follow the box, not just the mark on the screen.
    QVERIFY(!m_form->get_duplicates());
}

// Written out because the tests need the tool's own application class instead of the plain one Qt
// Test's macro would create. It is made before the test object and outlives it, as widgets need a
// living application.
int main(int argc, char** argv)
{
    DorvApplication app(argc, argv);
    TestWindowAccess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_access.moc"
