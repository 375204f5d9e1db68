/*
 * Builds the main window, connects its controls to their handlers and takes it down again. The
 * constructor makes the two tabs first and connects their controls afterwards. Closing and
 * destruction both lead to shut_down, which ends the worker before it clears the search result and
 * closes the archive.
 */
#include "ui/Unit1.h"

#include "ui/dorv_application.h"
#include "ui/form_design.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

// The window's life: its making, its tabs (download_tab.cpp, search_tab.cpp) and its closing.

TForm1::TForm1(const RunSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      BMDThread1(new TBMDThread(this)), ImageList1{QIcon(QStringLiteral(":/dorv/download.png")),
                                                   QIcon(QStringLiteral(":/dorv/search.png"))},
      PopupMenu1(new QMenu(this)), PopupMenu2(new QMenu(this)), ApplicationEvents1(new TApplicationEvents(this)),
      ADOConnection1(settings.archive_path, ArchiveAccess::ReadOnly), m_settings(settings),
      m_changes(new ChangeQueue(this))
{
    substitute_design_fonts();
    setWindowTitle(QStringLiteral("Dorv Twitter"));
    setWindowIcon(QIcon(QStringLiteral(":/dorv/dorv-twitter.png")));
    setFont(ms_sans_serif());
    setFixedSize(form_width, form_height);
    // A provisional place: the first show moves the window to the middle of its screen.
    move(113, 184);

    PageControl1 = place<QTabWidget>(this, 8, 8, 841, tabs_height);
    PageControl1->setIconSize(QSize(16, 16));
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, ImageList1.at(0), tr("Download Twitts"));
    PageControl1->addTab(TabSheet2, ImageList1.at(1), tr("Search Twitts"));
    build_download_tab();
    build_search_tab();
    name_controls();
    if (isRightToLeft())
        lay_out_right_to_left();
    PageControl1->setCurrentIndex(0);

    BMDThread1->set_on_execute([this](TBMDThread& sender) { BMDThread1Execute(sender); });
    connect(ApplicationEvents1, &TApplicationEvents::exception, this, &TForm1::ApplicationEvents1Exception);
    connect(Button1, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button3Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button4Click(); }); });
    // The signal comes only when the state changes, so it does not give the field its first value.
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { m_get_duplicates = on; });
    // Emitted only while Memo2's context menu policy is Qt::CustomContextMenu; popup wants screen
    // coordinates, hence the mapping.
    connect(Memo2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(Memo2->mapToGlobal(pos)); });
    wire_keyboard();

    FormCreate();
}

TForm1::~TForm1()
{
    // Covers a window destroyed without being closed. After a close this is a second pass, so each
    // step of shut_down must bear repeating.
    shut_down();
}

void TForm1::showEvent(QShowEvent* event)
{
    // Later shows, such as a restore from minimised, leave the window where the user put it.
    if (!m_centred) {
        m_centred = true;
        if (const QScreen* s = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    dorv_guarded([this] { FormCloseQuery(); });
    // FormCloseQuery returns no answer, so it cannot refuse the closing.
    event->accept();
}

void TForm1::FormCreate()
{
    m_cancel = false;
}

void TForm1::FormCloseQuery()
{
    shut_down();
}

// A run still in progress is told to stop and its download aborted; the window and the archive
// stay until the worker has ended, while the UI goes on processing events.
void TForm1::shut_down()
{
    m_closing = true;
    if (BMDThread1->running()) {
        // Set before the abort, so that the flag is already up when the download breaks off.
        m_cancel = true;
        m_download_abort.abort();
        // The wait has no overall limit: it goes round until terminate_and_wait returns true, and
        // the closing is held up as long as the worker runs.
        while (!BMDThread1->terminate_and_wait(std::chrono::seconds(1))) {
        }
    }
    clear_search_result();
    ADOConnection1.archive_close();
}

void TForm1::ApplicationEvents1Exception(const QString& message)
{
    add_log(message);
}
