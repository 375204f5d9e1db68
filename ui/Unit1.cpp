#include "ui/Unit1.h"

#include "archive/stored_row.h"
#include "common/activity_log_line.h"
#include "common/dorv_error.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "ui/dorv_application.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextOption>
#include <QUrl>

namespace {

// The window asks for the fonts it was designed with. Where they are missing, a condensed sans of
// similar width stands in, and glyph fallback finds an installed font for Arabic letters.
void substitute_design_fonts()
{
    const QStringList stand_ins{QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Noto Sans"),
                                QStringLiteral("DejaVu Sans")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), stand_ins);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), stand_ins);
}

QFont tahoma()
{
    return QFont(QStringLiteral("Tahoma"), 8);
}

QFont ms_sans_serif()
{
    return QFont(QStringLiteral("MS Sans Serif"), 8);
}

// The characters of a stored text the grid shows: far more than its width, little enough to lay out.
constexpr int grid_text_chars = 2000;

template <typename W> W* place(QWidget* parent, int left, int top, int width, int height)
{
    auto* w = new W(parent);
    w->setGeometry(left, top, width, height);
    return w;
}

QPlainTextEdit* make_memo(QWidget* parent, int left, int top, int width, int height)
{
    auto* memo = place<QPlainTextEdit>(parent, left, top, width, height);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setFont(tahoma());
    return memo;
}

// Laying out one line of hundreds of thousands of characters keeps the window from answering for
// seconds: the texts view shows the start of a long text, the archive keeps all of it.
QString shown_text(const QString& text)
{
    if (text.size() <= memo_text_limit)
        return text;
    qsizetype cut = memo_text_limit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace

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
    setFixedSize(860, 372);
    move(113, 184);

    PageControl1 = place<QTabWidget>(this, 8, 8, 841, 353);
    PageControl1->setIconSize(QSize(16, 16));
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, ImageList1.at(0), QStringLiteral("Download Twitts"));
    PageControl1->addTab(TabSheet2, ImageList1.at(1), QStringLiteral("Search Twitts"));
    build_download_tab();
    build_search_tab();
    PageControl1->setCurrentIndex(0);

    BMDThread1->set_on_execute([this](TBMDThread& sender) { BMDThread1Execute(sender); });
    connect(ApplicationEvents1, &TApplicationEvents::exception, this, &TForm1::ApplicationEvents1Exception);
    connect(Button1, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { dorv_guarded([this] { Button3Click(); }); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { m_get_duplicates = on; });
    connect(Memo2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(Memo2->mapToGlobal(pos)); });

    FormCreate();
}

TForm1::~TForm1()
{
    shut_down();
}

void TForm1::build_download_tab()
{
    Label1 = place<QLabel>(TabSheet1, 8, 8, 62, 13);
    Label1->setText(QStringLiteral("User Name : "));

    Edit1 = place<QLineEdit>(TabSheet1, 8, 24, 169, 21);
    Edit1->setFont(tahoma());
    Label1->setBuddy(Edit1);

    Button1 = place<QPushButton>(TabSheet1, 181, 24, 92, 21);
    Button1->setText(QStringLiteral("Get Twitts"));

    Button3 = place<QPushButton>(TabSheet1, 279, 24, 92, 21);
    Button3->setText(QStringLiteral("Cancel"));

    Label4 = place<QLabel>(TabSheet1, 377, 27, 88, 13);
    Label4->setTextFormat(Qt::PlainText);
    Label4->setText(QStringLiteral("..."));

    Label5 = place<QLabel>(TabSheet1, 717, 3, 71, 13);
    Label5->setText(QStringLiteral("Test Version 3."));

    CheckBox1 = place<QCheckBox>(TabSheet1, 717, 22, 105, 17);
    CheckBox1->setText(QStringLiteral("Get Duplicat data"));
    CheckBox1->setChecked(true);
    // The check box's mark is wider here than where the window was designed: keep its caption whole.
    CheckBox1->resize(qMax(CheckBox1->width(), CheckBox1->sizeHint().width()), CheckBox1->height());

    // Progress takes the free room of the two top rows; the controls of the design keep their places.
    Label6 = place<QLabel>(TabSheet1, 181, 8, 532, 13);
    Label6->setTextFormat(Qt::PlainText);
    ProgressBar1 = place<QProgressBar>(TabSheet1, 469, 26, 244, 17);
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setFormat(QStringLiteral("%p%"));
    ProgressBar1->setVisible(false);

    Memo1 = make_memo(TabSheet1, 8, 56, 817, 153);
    Memo1->setLayoutDirection(Qt::RightToLeft);
    // Every line on the right, each in its own direction: a right-to-left base would put a Latin
    // line's closing punctuation at its start.
    QTextOption rtl = Memo1->document()->defaultTextOption();
    rtl.setTextDirection(Qt::LayoutDirectionAuto);
    rtl.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    rtl.setWrapMode(QTextOption::NoWrap);
    Memo1->document()->setDefaultTextOption(rtl);

    Memo2 = make_memo(TabSheet1, 8, 216, 817, 97);
    Memo2->setContextMenuPolicy(Qt::CustomContextMenu);

    setTabOrder(Memo1, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Memo2);
    setTabOrder(Memo2, CheckBox1);
    setTabOrder(CheckBox1, Button3);
}

void TForm1::build_search_tab()
{
    Edit2 = place<QLineEdit>(TabSheet2, 3, 4, 217, 21);
    Edit2->setLayoutDirection(Qt::LeftToRight);
    Edit2->setFont(tahoma());

    Button2 = place<QPushButton>(TabSheet2, 226, 3, 75, 22);
    Button2->setText(QStringLiteral("Find"));
    Button2->setFont(tahoma());

    CheckBox2 = place<QCheckBox>(TabSheet2, 307, 5, 180, 17);
    CheckBox2->setText(QStringLiteral("Ignore marks and letter forms"));
    CheckBox2->resize(qMax(CheckBox2->width(), CheckBox2->sizeHint().width()), CheckBox2->height());

    datasource1 = new SearchGridModel(this);
    dbgrd1 = place<QTableView>(TabSheet2, 3, 31, 827, 282);
    dbgrd1->setLayoutDirection(Qt::LeftToRight);
    dbgrd1->setFont(tahoma());
    dbgrd1->horizontalHeader()->setFont(ms_sans_serif());
    dbgrd1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per stored text, across the grid's width.
    dbgrd1->setWordWrap(false);
    dbgrd1->horizontalHeader()->setStretchLastSection(true);
    dbgrd1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dbgrd1->verticalHeader()->setDefaultSectionSize(QFontMetrics(tahoma()).height() + 6);
    dbgrd1->setModel(datasource1);
    dbgrd1->setItemDelegate(new SearchGridDelegate(dbgrd1));
    dbgrd1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgrd1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { dorv_guarded([this, pos] { show_grid_menu(pos); }); });
    const auto current_text = [this](int role) { return dbgrd1->currentIndex().data(role).toString(); };
    PopupMenu2->addAction(QStringLiteral("Copy"), this,
                          [current_text] { QGuiApplication::clipboard()->setText(current_text(Qt::DisplayRole)); });
    PopupMenu2->addAction(QStringLiteral("Copy link"), this, [current_text] {
        QGuiApplication::clipboard()->setText(current_text(SearchGridModel::link_role));
    });
    PopupMenu2->addAction(QStringLiteral("Open link"), this, [current_text] {
        QDesktopServices::openUrl(QUrl(current_text(SearchGridModel::link_role), QUrl::StrictMode));
    });

    // Below the grid, seen while a post is shown; the window grows to hold it (open_post_pane).
    PostView1 = place<PostView>(TabSheet2, 3, 31 + 282 + 6, 827, post_pane_height - 6);
    PostView1->setFont(tahoma());
    PostView1->hide();
    connect(dbgrd1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { dorv_guarded([this] { show_current_post(); }); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int tab) {
        dorv_guarded([this, tab] {
            if (tab == 1)
                show_current_post();
            else
                open_post_pane(false);
        });
    });

    Label2 = place<QLabel>(TabSheet2, 640, 12, 190, 13);
    Label2->setText(QStringLiteral(DORV_WEB_ADDRESS));

    setTabOrder(Edit2, Button2);
    setTabOrder(Button2, CheckBox2);
    setTabOrder(CheckBox2, dbgrd1);
    setTabOrder(dbgrd1, PostView1);
}

void TForm1::showEvent(QShowEvent* event)
{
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
        m_cancel = true;
        m_download_abort.abort();
        while (!BMDThread1->terminate_and_wait(std::chrono::seconds(1))) {
        }
    }
    clear_search_result();
    ADOConnection1.archive_close();
}

void TForm1::Button1Click()
{
    if (m_closing || BMDThread1->running())
        return;
    m_run_user = Edit1->text();
    m_cancel = false;
    m_download_abort.reset();
    BMDThread1->start();
}

void TForm1::Button3Click()
{
    m_cancel = true;
}

void TForm1::Button2Click()
{
    dorvtwitt_find();
}

void TForm1::BMDThread1Execute(TBMDThread& sender)
{
    if (sender.terminated())
        return;
    dorvtwitt_getpage(worker_page_count);
}

void TForm1::ApplicationEvents1Exception(const QString& message)
{
    add_log(message);
}

void TForm1::dorvtwitt_getpage(qint32 page_number)
{
    // The archive connection and network access belong to the thread that uses them.
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(*this, &m_download_abort, &m_cancel);
    fetcher.set_stall_timeout(std::chrono::milliseconds(m_stall_timeout.load()));
    archive_run(m_settings, *this, archive, fetcher, m_cancel, page_number);
}

// The grid's result is let go of before the connection it was read from is closed.
void TForm1::clear_search_result()
{
    datasource1->clear();
    datasource1->setQuery(QSqlQuery());
}

void TForm1::show_grid_menu(const QPoint& pos)
{
    const QModelIndex row = dbgrd1->indexAt(pos);
    if (!row.isValid())
        return;
    dbgrd1->setCurrentIndex(row);
    // Only a web address is opened: an identifier comes from a feed, and a feed is no one to trust.
    const bool has_link = !row.data(SearchGridModel::link_role).toString().isEmpty();
    const QList<QAction*> actions = PopupMenu2->actions();
    actions.at(1)->setEnabled(has_link);
    actions.at(2)->setEnabled(has_link);
    PopupMenu2->popup(dbgrd1->viewport()->mapToGlobal(pos));
}

void TForm1::open_post_pane(bool open)
{
    if (open == m_post_pane)
        return;
    m_post_pane = open;
    const int extra = open ? post_pane_height : 0;
    PageControl1->resize(PageControl1->width(), 353 + extra);
    setFixedSize(860, 372 + extra);
    PostView1->setVisible(open);
    // A window grown past the screen's foot moves up, as far as its top.
    if (const QScreen* s = screen(); open && s && isVisible()) {
        const QRect room = s->availableGeometry();
        QRect frame = frameGeometry();
        if (frame.bottom() > room.bottom()) {
            frame.moveBottom(room.bottom());
            if (frame.top() < room.top())
                frame.moveTop(room.top());
            move(frame.topLeft());
        }
    }
}

// The view follows the grid's current row, by mouse or keyboard; the row is read again whole, since
// the grid holds only the start of each text.
void TForm1::show_current_post()
{
    const QModelIndex current = dbgrd1->currentIndex();
    const QVariant id = current.data(SearchGridModel::id_role);
    if (!current.isValid() || id.isNull() || !ADOConnection1.archive_is_open()) {
        PostView1->show_nothing();
        return;
    }
    const std::optional<StoredTwitt> row = ADOConnection1.twitt_row(id.toLongLong(), post_text_chars);
    if (!row) { // deleted since the search
        PostView1->show_nothing();
        return;
    }
    ShownPost post;
    post.person = row->person;
    post.date = row->date;
    post.text = post_words(row->person, row->text);
    // The item's own link where the page gave one (a Bluesky post's web page beside its at:// identifier).
    const QString link = ADOConnection1.twitt_link(id.toLongLong());
    post.address = link.isEmpty() ? row->guid : link;
    post.media = post_media(id.toLongLong());
    post.search = m_found_text;
    post.match = m_found_match;
    PostView1->show_post(post);
    if (PageControl1->currentIndex() == 1)
        open_post_pane(true);
}

QList<ShownMedia> TForm1::post_media(qint64 id)
{
    QList<ShownMedia> shown;
    const QDir folder(media_folder(m_settings.archive_path));
    for (const StoredMedia& media : ADOConnection1.twitt_media(id)) {
        ShownMedia item;
        item.address = media.ref.url;
        item.type = !media.content_type.isEmpty() ? media.content_type
                    : !media.ref.medium.isEmpty() ? media.ref.medium
                                                  : media.ref.type;
        item.alt = media.ref.alt;
        const QString kept = media.relative_path();
        switch (media.state) {
        case MediaState::Kept:
            if (QFileInfo(folder.filePath(kept)).isFile())
                item.file = folder.filePath(kept);
            else
                item.reason =
                    QStringLiteral("the kept file is missing from %1").arg(QDir::toNativeSeparators(folder.path()));
            break;
        case MediaState::Pending:
            item.reason = media.tries > 0 ? media.reason : QStringLiteral("not fetched yet");
            break;
        case MediaState::Failed:
        case MediaState::Gone:
            item.reason = media.reason.isEmpty() ? media_state_name(media.state) : media.reason;
            break;
        }
        shown << item;
    }
    return shown;
}

void TForm1::dorvtwitt_find()
{
    PostView1->show_nothing();
    clear_search_result();
    ADOConnection1.archive_close();
    ADOConnection1.archive_open();
    const QString text = Edit2->text();
    SearchOptions options;
    // A cell is one line; a longer text would cost the grid its layout time and show nothing more.
    options.shown_chars = grid_text_chars;
    // The tooltip and the menu need the rest of the row.
    options.whole_rows = true;
    if (CheckBox2->isChecked()) {
        options.match = SearchMatch::Loose;
        if (!ADOConnection1.has_loose_index())
            add_log(QStringLiteral("The archive has no index for ignoring marks and letter forms, so this search "
                                   "reads every row: run twitts-init in %1 to add it")
                        .arg(QDir::toNativeSeparators(QFileInfo(m_settings.archive_path).absolutePath())));
    }
    m_found_text = text;
    m_found_match = options.match;
    datasource1->show_result(ADOConnection1.search_twitts(text, options));
    if (datasource1->lastError().isValid())
        throw DorvError(datasource1->lastError().text());
}

void TForm1::add_log(const QString& msg)
{
    const QString line = activity_log_line(m_clock(), msg, QLocale::system());
    m_changes->post([this, line] { Memo2->appendPlainText(line); });
}

void TForm1::add_text_line(const QString& text)
{
    m_changes->post([this, line = shown_text(text)] { Memo1->appendPlainText(line); });
}

void TForm1::set_counter(const QString& caption)
{
    m_changes->post([this, caption] { Label4->setText(caption); });
}

void TForm1::dorv_disable()
{
    m_changes->post([this] {
        // The run is about to write: a result the grid has not read to its end lets go of the archive.
        const int current = dbgrd1->currentIndex().row();
        datasource1->keep_rows_read();
        if (current >= 0)
            dbgrd1->setCurrentIndex(datasource1->index(current, 0));
        Edit1->setEnabled(false);
        Button1->setEnabled(false);
        Button2->setEnabled(false);
    });
}

void TForm1::dorv_enable()
{
    m_changes->post([this] {
        Edit1->setEnabled(true);
        Button1->setEnabled(true);
        Button2->setEnabled(true);
    });
}

void TForm1::set_busy(bool busy)
{
    m_changes->post([this, busy] {
        if (busy == m_busy)
            return;
        m_busy = busy;
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

void TForm1::set_progress(const RunProgress& progress)
{
    m_changes->post([this, line = progress.line(), permille = progress.permille] {
        Label6->setText(line);
        Label6->setToolTip(line);
        ProgressBar1->setVisible(permille >= 0);
        if (permille >= 0)
            ProgressBar1->setValue(permille);
    });
}

QString TForm1::user_name()
{
    return m_run_user;
}

bool TForm1::get_duplicates()
{
    return m_get_duplicates.load();
}
