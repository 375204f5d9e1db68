/*
 * Builds the real main window and checks it from outside: its fixed layout and tab order, its text
 * areas, the changes a worker thread asks for, and what happens to errors. Each test makes its own
 * TForm1 and reads the public controls directly. Calls made on the UI thread are mostly checked at
 * once, whereas worker changes and posted events need the event loop, so those checks use the QTRY
 * macros. The override cursor and the current folder belong to the whole process, so a test that
 * changes them must leave them as they were.
 */
#include "common/dorv_error.h"
#include "support/temp_current_folder.h"
#include "ui/Unit1.h"
#include "ui/dorv_application.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void window();
    void controls_data();
    void controls();
    void keyboard_order();
    void text_areas_and_grid();
    void texts_view_lines_take_their_own_direction();
    void log_has_an_empty_context_menu();
    void run_changes_arrive_in_order();
    void disable_keeps_cancel_and_duplicates_usable();
    void busy_pointer();
    void error_in_a_handler_becomes_one_log_line();
    void error_reaching_the_event_loop_is_logged();
};

void TestMainWindow::window()
{
    TForm1 form(RunSettings::at_start());
    QCOMPARE(form.windowTitle(), QStringLiteral("Dorv Twitter"));
    QCOMPARE(form.size(), QSize(860, 372));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.PageControl1->geometry(), QRect(8, 8, 841, 353));
    QCOMPARE(form.PageControl1->count(), 2);
    QCOMPARE(form.PageControl1->tabText(0), QStringLiteral("Download Twitts"));
    QCOMPARE(form.PageControl1->tabText(1), QStringLiteral("Search Twitts"));
    // Real images of the tabs' size: an icon made from a missing file is not null, but draws nothing.
    for (int tab = 0; tab < 2; ++tab) {
        const QPixmap image = form.PageControl1->tabIcon(tab).pixmap(QSize(16, 16));
        QVERIFY2(!image.isNull(), qPrintable(QString::number(tab)));
        QCOMPARE(image.size(), QSize(16, 16));
    }
    const QPixmap window_icon = form.windowIcon().pixmap(QSize(48, 48));
    QVERIFY(!window_icon.isNull());
    QCOMPARE(window_icon.size(), QSize(48, 48));
    QCOMPARE(form.PageControl1->currentIndex(), 0);
    QVERIFY(form.CheckBox1->isChecked());
    // get_duplicates() is compared with the check box in both states, so a value that ignored the
    // box would fail one of the two checks.
    QVERIFY(form.get_duplicates());
    form.CheckBox1->setChecked(false);
    QVERIFY(!form.get_duplicates());
}

// Each row gives a control's place within its tab sheet, its caption and its font family.
// controls() runs once per row, with a new window each time. A new row also needs an entry in
// control(), and in the parent check if it sits on the second sheet.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("family");

    QTest::newRow("Label1") << "Label1" << QRect(8, 8, 62, 13) << "User Name : "
                            << "MS Sans Serif";
    QTest::newRow("Edit1") << "Edit1" << QRect(8, 24, 169, 21) << ""
                           << "Tahoma";
    QTest::newRow("Button1") << "Button1" << QRect(181, 24, 92, 21) << "Get Twitts"
                             << "MS Sans Serif";
    QTest::newRow("Button3") << "Button3" << QRect(279, 24, 92, 21) << "Cancel"
                             << "MS Sans Serif";
    QTest::newRow("Label4") << "Label4" << QRect(377, 27, 88, 13) << "..."
                            << "MS Sans Serif";
    QTest::newRow("Label5") << "Label5" << QRect(717, 3, 71, 13) << "Test Version 3."
                            << "MS Sans Serif";
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(717, 22, 105, 17) << "Get Duplicat data"
                               << "MS Sans Serif";
    QTest::newRow("Memo1") << "Memo1" << QRect(8, 56, 817, 153) << ""
                           << "Tahoma";
    QTest::newRow("Memo2") << "Memo2" << QRect(8, 216, 817, 97) << ""
                           << "Tahoma";
    QTest::newRow("Edit2") << "Edit2" << QRect(3, 4, 217, 21) << ""
                           << "Tahoma";
    QTest::newRow("Button2") << "Button2" << QRect(226, 3, 75, 22) << "Find"
                             << "Tahoma";
    QTest::newRow("dbgrd1") << "dbgrd1" << QRect(3, 31, 827, 282) << ""
                            << "Tahoma";
    // The caption comes from the DORV_WEB_ADDRESS macro, so the row follows the value the test is
    // built with.
    QTest::newRow("Label2") << "Label2" << QRect(640, 12, 190, 13) << QStringLiteral(DORV_WEB_ADDRESS)
                            << "MS Sans Serif";
}

namespace {

// Looks a control up by the member's name, not by its Qt object name. An unknown name gives a null
// pointer, which controls() reports as a failure before using it.
QWidget* control(TForm1& form, const QString& name)
{
    const QHash<QString, QWidget*> all{
        {"Label1", form.Label1}, {"Edit1", form.Edit1},   {"Button1", form.Button1},     {"Button3", form.Button3},
        {"Label4", form.Label4}, {"Label5", form.Label5}, {"CheckBox1", form.CheckBox1}, {"Memo1", form.Memo1},
        {"Memo2", form.Memo2},   {"Edit2", form.Edit2},   {"Button2", form.Button2},     {"dbgrd1", form.dbgrd1},
        {"Label2", form.Label2},
    };
    return all.value(name);
}

// Reads the visible text through whichever base class offers it; a check box is covered by
// QAbstractButton. A widget of another kind, such as the grid, gives an empty string, which is
// what its row expects.
QString caption_of(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
        return memo->toPlainText();
    return QString();
}

} // namespace

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, family);

    TForm1 form(RunSettings::at_start());
    QWidget* w = control(form, name);
    QVERIFY(w);
    QCOMPARE(w->pos(), geometry.topLeft());
    QCOMPARE(w->height(), geometry.height());
    // The width is only a lower limit, unlike the position and the height: Label1 may be wider
    // than 62 pixels but not narrower.
    QVERIFY2(w->width() >= geometry.width(), qPrintable(QString::number(w->width())));
    QCOMPARE(caption_of(w), caption);
    QCOMPARE(w->font().family(), family);
    QCOMPARE(w->font().pointSize(), 8);
    QVERIFY(w->isEnabled());
    // The four controls named here must be direct children of the search sheet and the others of
    // the download sheet, since pos() is relative to the parent.
    QCOMPARE(w->parentWidget(), name == "Edit2" || name == "Button2" || name == "dbgrd1" || name == "Label2"
                                    ? form.TabSheet2
                                    : form.TabSheet1);
}

namespace {

// The next widget that the Tab key stops at, past the inner parts of scroll areas.
QWidget* next_tab_stop(QWidget* w)
{
    // Steps before testing, so the search never returns `w` itself without going round the
    // circular focus chain. Inner widgets such as qt_scrollarea_viewport are passed over by their
    // "qt_" prefix. Visibility and enabled state are not looked at, which is why keyboard_order()
    // works on a window that was never shown.
    do
        w = w->nextInFocusChain();
    while (w->objectName().startsWith("qt_") || !(w->focusPolicy() & Qt::TabFocus));
    return w;
}

} // namespace

void TestMainWindow::keyboard_order()
{
    TForm1 form(RunSettings::at_start());
    QCOMPARE(next_tab_stop(form.Memo1), form.Button1);
    QCOMPARE(next_tab_stop(form.Button1), form.Edit1);
    QCOMPARE(next_tab_stop(form.Edit1), form.Memo2);
    QCOMPARE(next_tab_stop(form.Memo2), form.CheckBox1);
    QCOMPARE(next_tab_stop(form.CheckBox1), form.Button3);
    // Starts a second sequence, for the search sheet; the step from Button3 into this one is not
    // checked.
    QCOMPARE(next_tab_stop(form.Edit2), form.Button2);
    QCOMPARE(next_tab_stop(form.Button2), form.CheckBox2);
    QCOMPARE(next_tab_stop(form.CheckBox2), form.CheckBox3);
    QCOMPARE(next_tab_stop(form.CheckBox3), form.dbgrd1);
}

void TestMainWindow::text_areas_and_grid()
{
    TForm1 form(RunSettings::at_start());
    QVERIFY(form.Memo1->isReadOnly());
    QVERIFY(form.Memo2->isReadOnly());
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.Memo1->layoutDirection(), Qt::RightToLeft);
    // The widget is laid out right to left, but each paragraph takes its direction from its own
    // text.
    QCOMPARE(form.Memo1->document()->defaultTextOption().textDirection(), Qt::LayoutDirectionAuto);
    // Without AlignAbsolute, Qt mirrors AlignRight in a right-to-left paragraph, and Arabic lines
    // would go to the left edge.
    QCOMPARE(form.Memo1->document()->defaultTextOption().alignment(), Qt::AlignRight | Qt::AlignAbsolute);
    QCOMPARE(form.Edit2->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(form.dbgrd1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(form.dbgrd1->horizontalHeader()->font().family(), QStringLiteral("MS Sans Serif"));
}

void TestMainWindow::log_has_an_empty_context_menu()
{
    TForm1 form(RunSettings::at_start());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.add_log(QStringLiteral("something to copy"));

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), form.Memo2->mapToGlobal(QPoint(20, 20)));
    // The event goes to the viewport, because that is the widget under the pointer in a scroll
    // area. sendEvent delivers it before returning.
    QCoreApplication::sendEvent(form.Memo2->viewport(), &event);
    QCoreApplication::processEvents();
    QCOMPARE(form.Memo2->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(form.PopupMenu1->actions().isEmpty());
    // No standard menu (copy, select all) was created anywhere.
    const QList<QMenu*> menus = form.findChildren<QMenu*>();
    // Menus other than the window's own two may exist as long as they have no entries; a standard
    // edit menu would show up here with its actions.
    for (QMenu* menu : menus)
        QVERIFY(menu == form.PopupMenu1 || menu == form.PopupMenu2 || menu->actions().isEmpty());
    if (QWidget* popup = QApplication::activePopupWidget())
        QVERIFY(popup->actions().isEmpty());
}

// Every line on the right, each in its own direction: a Latin line ends with its own punctuation
// on the right, an Arabic one reads from the right.
void TestMainWindow::texts_view_lines_take_their_own_direction()
{
    TForm1 form(RunSettings::at_start());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QStringList lines{QStringLiteral("This account has only fifteen posts!"), QStringLiteral("bread -"),
                            QStringLiteral("مرحبا بالعالم!"), QStringLiteral("صباح الخير، Dorv Twitter.")};
    for (const QString& line : lines)
        form.add_text_line(line);
    QTRY_COMPARE(form.Memo1->document()->blockCount(), int(lines.size()));
    QPlainTextEdit* memo = form.Memo1;
    for (int i = 0; i < lines.size(); ++i) {
        const QTextBlock block = memo->document()->findBlockByNumber(i);
        QCOMPARE(block.text(), lines.at(i));
        memo->document()->documentLayout()->blockBoundingRect(block); // lays the block out
        const QTextLine line = block.layout()->lineAt(0);
        QVERIFY(line.isValid());
        // Compares where the text's first and last cursor positions fall. In a left-to-right line
        // the end has the larger x, in a right-to-left line the smaller.
        const qreal start = line.cursorToX(0);
        const qreal end = line.cursorToX(int(lines.at(i).size()));
        // Depends on the order of `lines`: entries 0 and 1 are Latin, 2 and 3 Arabic. Entry 3 ends
        // in Latin words but begins with Arabic, so it still counts as right to left.
        const bool arabic = i >= 2;
        QVERIFY2(arabic ? end < start : end > start, qPrintable(lines.at(i)));
        // Right-aligned: the text ends at the line's right edge.
        QVERIFY2(
            qAbs(line.x() + line.width() - (line.naturalTextRect().right())) <= 1.5 ||
                qAbs(line.naturalTextRect().right() - line.width()) <= 1.5,
            qPrintable(
                QStringLiteral("%1: %2 of %3").arg(lines.at(i)).arg(line.naturalTextRect().right()).arg(line.width())));
    }
    // Saves a picture for a person to look at, only when the variable names a folder; the result
    // of saving is not checked.
    if (const QString dir = qEnvironmentVariable("DORV_SCREENSHOT_DIR"); !dir.isEmpty())
        form.grab().save(dir + QStringLiteral("/texts-view-directions.png"));
}

void TestMainWindow::run_changes_arrive_in_order()
{
    TForm1 form(RunSettings::at_start());
    std::unique_ptr<QThread> worker(QThread::create([&form] {
        for (int i = 1; i <= 300; ++i) {
            form.add_text_line(QString::number(i));
            form.set_counter(QStringLiteral("Twitts : ") + QString::number(i));
        }
        // Asked for last, so it marks the end: once Button1 is disabled, the 300 lines and counter
        // texts before it must have been carried out.
        form.dorv_disable();
    }));
    worker->start();
    // Keep the UI thread busy while the worker queues its changes.
    QThread::msleep(100);
    // The UI thread runs no events while it waits, so the worker finishes only if its calls return
    // without waiting for the window. A blocking call would use up the 10 seconds and fail here.
    QVERIFY(worker->wait(10000));
    // Only this check retries. Those after it look once, so a change that arrived out of order
    // would fail them.
    QTRY_VERIFY(!form.Button1->isEnabled());
    QCOMPARE(form.Label4->text(), QStringLiteral("Twitts : 300"));
    const QStringList lines = form.Memo1->toPlainText().split('\n');
    QCOMPARE(lines.size(), 300);
    for (int i = 0; i < 300; ++i)
        QCOMPARE(lines.at(i), QString::number(i + 1));
}

void TestMainWindow::disable_keeps_cancel_and_duplicates_usable()
{
    TForm1 form(RunSettings::at_start());
    // Called on the UI thread, so the effect is expected at once, without running the event loop.
    form.dorv_disable();
    QVERIFY(!form.Edit1->isEnabled());
    QVERIFY(!form.Button1->isEnabled());
    QVERIFY(!form.Button2->isEnabled());
    // The casts give the list one element type; a braced list of different pointer types could not
    // be deduced.
    for (QWidget* w : {(QWidget*)form.Button3, (QWidget*)form.CheckBox1, (QWidget*)form.Edit2, (QWidget*)form.dbgrd1,
                       (QWidget*)form.Memo1, (QWidget*)form.Memo2})
        QVERIFY(w->isEnabled());
    form.dorv_enable();
    QVERIFY(form.Edit1->isEnabled() && form.Button1->isEnabled() && form.Button2->isEnabled());
}

void TestMainWindow::busy_pointer()
{
    TForm1 form(RunSettings::at_start());
    QVERIFY(!QGuiApplication::overrideCursor());
    form.set_busy(true);
    // Qt keeps override cursors on a stack, so pushing one per call would leave a wait cursor
    // after the single set_busy(false) below. The test requires a state, not a count: true, true,
    // false ends with no override cursor.
    form.set_busy(true);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    form.set_busy(false);
    QVERIFY(!QGuiApplication::overrideCursor());
    // A second false with nothing to undo must leave things as they are.
    form.set_busy(false);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestMainWindow::error_in_a_handler_becomes_one_log_line()
{
    // "Find" with no archive in the working folder, twice: each error is one log line with the
    // error's own message, no dialog opens, and the window goes on working.
    TempCurrentFolder dir;
    TForm1 form(RunSettings::at_start());
    form.show();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    // The expected path is absolute and has native separators. Only the end of each line is
    // compared, because the time stamp before it changes.
    const QString reason = QStringLiteral(" : Cannot open archive %1: the file does not exist")
                               .arg(QDir::toNativeSeparators(dir.file_path(QStringLiteral("Twitts.mdb"))));
    const QStringList lines = form.Memo2->toPlainText().split(QLatin1Char('\n'));
    // Two clicks must give exactly two lines, so a message containing a line break would fail here
    // as well.
    QCOMPARE(lines.size(), 2);
    for (const QString& line : lines)
        QVERIFY2(line.endsWith(reason), qPrintable(line));
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(form.datasource1->rowCount(), 0);
    QVERIFY(form.Button2->isEnabled());
}

namespace {
// Throws out of event() when it gets a QEvent::User, so the exception leaves a handler that has no
// catch of its own. Other events go to QObject as usual. The message mixes ÿ, which Latin-1 has,
// with Arabic letters, which it lacks, so a Latin-1 conversion on the way to the log would be
// noticed.
class Thrower : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw DorvError(QStringLiteral("handler failed: ÿ مرحبا"));
        return QObject::event(e);
    }
};
} // namespace

void TestMainWindow::error_reaching_the_event_loop_is_logged()
{
    TForm1 form(RunSettings::at_start());
    Thrower thrower;
    // Posting makes the throw happen while the event loop delivers the event, not inside this
    // call. Qt owns the posted event and deletes it.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_VERIFY(form.Memo2->toPlainText().endsWith(QString::fromUtf8(" : handler failed: ÿ مرحبا")));
    // An empty log also counts as one block, so this proves a single line only together with the
    // text check before it.
    QCOMPARE(form.Memo2->document()->blockCount(), 1);
    // The event loop goes on.
    QTimer::singleShot(0, &form, [&form] { form.add_log(QStringLiteral("after")); });
    QTRY_COMPARE(form.Memo2->document()->blockCount(), 2);
}

int main(int argc, char** argv)
{
    // These tests run under the program's own application class rather than a plain QApplication,
    // so the thrown error passes through that class's event handling.
    DorvApplication app(argc, argv);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
