#include "archive/stored_row.h"
#include "common/dorv_error.h"
#include "common/field_bound.h"
#include "ui/Unit1.h"
#include "ui/dorv_application.h"
#include "ui/form_design.h"
#include "ui/post_media.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>

// The "Search Twitts" tab: the search, its grid and the post view below it.

namespace {

// The characters of a stored text the grid shows: far more than its width, little enough to lay out.
constexpr int grid_text_chars = 2000;

// The grid's menu, for its current row: "Copy", "Copy link", "Open link".
void add_grid_actions(QMenu* menu, QTableView* grid)
{
    const auto current_text = [grid](int role) { return grid->currentIndex().data(role).toString(); };
    menu->addAction(TForm1::tr("Copy"), grid,
                    [current_text] { QGuiApplication::clipboard()->setText(current_text(Qt::DisplayRole)); });
    menu->addAction(TForm1::tr("Copy link"), grid, [current_text] {
        QGuiApplication::clipboard()->setText(current_text(SearchGridModel::link_role));
    });
    menu->addAction(TForm1::tr("Open link"), grid, [current_text] {
        QDesktopServices::openUrl(QUrl(current_text(SearchGridModel::link_role), QUrl::StrictMode));
    });
}

} // namespace

void TForm1::build_search_tab()
{
    // The field and the grid take the window's direction: left to right as designed, mirrored in a
    // right-to-left language.
    Edit2 = place<QLineEdit>(TabSheet2, 3, 4, 217, 21);
    Edit2->setFont(tahoma());

    Button2 = place<QPushButton>(TabSheet2, 226, 3, 75, 22);
    Button2->setText(tr("Find"));
    Button2->setFont(tahoma());

    CheckBox2 = place<QCheckBox>(TabSheet2, 307, 5, 180, 17);
    CheckBox2->setText(tr("Ignore marks and letter forms"));
    CheckBox2->resize(qMax(CheckBox2->width(), CheckBox2->sizeHint().width()), CheckBox2->height());

    CheckBox3 = place<QCheckBox>(TabSheet2, CheckBox2->x() + CheckBox2->width() + 8, 5, 140, 17);
    CheckBox3->setText(tr("Deleted at source only"));
    CheckBox3->resize(qMax(CheckBox3->width(), CheckBox3->sizeHint().width()), CheckBox3->height());

    build_search_grid();
    build_post_view();

    Label2 = place<QLabel>(TabSheet2, 640, 12, 190, 13);
    Label2->setText(QStringLiteral(DORV_WEB_ADDRESS));

    setTabOrder(Edit2, Button2);
    setTabOrder(Button2, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
    setTabOrder(CheckBox3, dbgrd1);
    setTabOrder(dbgrd1, PostView1);
}

// The grid of the posts found: one line per stored text, with its menu.
void TForm1::build_search_grid()
{
    datasource1 = new SearchGridModel(this);
    dbgrd1 = place<QTableView>(TabSheet2, 3, 31, 827, 282);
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
    add_grid_actions(PopupMenu2, dbgrd1);
}

// The post view below the grid, following the grid's current row while the search tab is shown.
void TForm1::build_post_view()
{
    // Below the grid, seen while a post is shown; the window grows to hold it (open_post_pane).
    PostView1 = place<PostView>(TabSheet2, 3, 31 + 282 + 6, 827, post_pane_height - 6);
    PostView1->setFont(tahoma());
    PostView1->hide();
    connect(dbgrd1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { dorv_guarded([this] { show_current_post(); }); });
    connect(PostView1, &PostView::version_asked, this,
            [this](qint64 id) { dorv_guarded([this, id] { show_post_row(id); }); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int tab) {
        dorv_guarded([this, tab] {
            if (tab == 1)
                show_current_post();
            else
                open_post_pane(false);
        });
    });
}

void TForm1::Button2Click()
{
    dorvtwitt_find();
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
    PageControl1->resize(PageControl1->width(), tabs_height + extra);
    setFixedSize(form_width, form_height + extra);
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
    show_post_row(id.toLongLong());
    if (PageControl1->currentIndex() == 1)
        open_post_pane(true);
}

// The row `id` in the post view: the grid's current row, or another version of its post.
void TForm1::show_post_row(qint64 id)
{
    const std::optional<StoredTwitt> row = ADOConnection1.twitt_row(id, max_field_chars);
    if (!row) { // deleted since the search
        PostView1->show_nothing();
        return;
    }
    ShownPost post;
    post.person = row->person;
    post.date = row->date;
    post.text = post_words(row->person, row->text);
    // The item's own link where the page gave one (a Bluesky post's web page beside its at:// identifier).
    const QString link = ADOConnection1.twitt_link(id);
    post.address = link.isEmpty() ? row->guid : link;
    post.media = post_media(ADOConnection1.twitt_media(id), media_folder(m_settings.archive_path));
    post.languages = ADOConnection1.twitt_languages(id);
    post.search = m_found_text;
    post.match = m_found_match;
    post.id = id;
    post.marks = ADOConnection1.post_marks(id);
    PostView1->show_post(post);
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
    options.only_deleted = CheckBox3->isChecked();
    m_found_text = text;
    m_found_match = options.match;
    datasource1->show_result(ADOConnection1.search_twitts(text, options));
    if (datasource1->lastError().isValid())
        throw DorvError(datasource1->lastError().text());
}
