#pragma once

#include "archive/archive.h"
#include "timeline/download_abort.h"
#include "timeline/run_settings.h"
#include "timeline/run_view.h"
#include "ui/bmd_thread.h"
#include "ui/change_queue.h"
#include "ui/post_view.h"
#include "ui/search_grid_model.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class TApplicationEvents;

// The most of one item's text that the texts view shows.
constexpr qsizetype memo_text_limit = 2000;

// How much taller the window grows for the post view while it shows a post on the "Search Twitts" tab.
constexpr int post_pane_height = 306;

// The one window of the tool. Its window operations for the archive run may be called from the
// worker: each is carried out on the UI thread, in the order of the calls.
class TForm1 : public QWidget, public RunView
{
    Q_OBJECT

public:
    // `settings` are the runs' and the search's: where the pages come from and the archive lies.
    explicit TForm1(const RunSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    // Components of the window.
    TBMDThread* BMDThread1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;
    QList<QIcon> ImageList1;
    QLineEdit* Edit1;
    QLabel* Label1;
    QMenu* PopupMenu1;
    QMenu* PopupMenu2; // the grid's: "Copy", "Copy link", "Open link" for the row under the pointer
    QLineEdit* Edit2;
    QPushButton* Button2;
    QCheckBox* CheckBox2; // "Ignore marks and letter forms": the loose search
    SearchGridModel* datasource1;
    QTableView* dbgrd1;
    PostView* PostView1; // the post of the grid's current row, below the grid
    TApplicationEvents* ApplicationEvents1;
    TwittArchive ADOConnection1; // the search's connection, read-only; a run opens its own on the worker
    QPlainTextEdit* Memo2;
    QLabel* Label4;
    QLabel* Label2;
    QLabel* Label5;
    QCheckBox* CheckBox1;
    QPushButton* Button3;
    QProgressBar* ProgressBar1; // how much of the timeline the run has read; shown when the source counts it
    QLabel* Label6;             // the run's page, rows stored, time elapsed and time left
    QPushButton* Button4;       // "Check stored posts again": the recheck, on the worker, cancelled by Button3
    QCheckBox* CheckBox3;       // "Deleted at source only": the search lists only posts deleted at their source

    // The archive run, on the worker thread.
    void dorvtwitt_getpage(qint32 page_number);
    // The recheck of the account typed (every live account of the archive when none is), on the worker.
    void dorvtwitt_recheck();
    // The search of the "Search Twitts" tab, on the UI thread.
    void dorvtwitt_find();

    // RunView
    void add_log(const QString& msg) override;
    void add_text_line(const QString& text) override;
    void set_counter(const QString& caption) override;
    void dorv_disable() override;
    void dorv_enable() override;
    void set_busy(bool busy) override;
    QString user_name() override;
    bool get_duplicates() override;
    void set_progress(const RunProgress& progress) override;

    // For tests: the clock of the log's time stamps and the download stall period.
    void set_clock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void set_stall_timeout(std::chrono::milliseconds timeout) { m_stall_timeout = timeout.count(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormCloseQuery();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void BMDThread1Execute(TBMDThread& sender);
    void ApplicationEvents1Exception(const QString& message);

    void build_download_tab();
    void build_search_tab();
    void build_search_grid();
    void build_post_view();
    void name_controls();
    void wire_keyboard();
    void lay_out_right_to_left();
    void shut_down();
    void clear_search_result();
    void show_grid_menu(const QPoint& pos);
    void show_current_post();
    void show_post_row(qint64 id);
    void open_post_pane(bool open);

    const RunSettings m_settings;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    std::atomic<bool> m_get_duplicates{true};
    std::atomic<bool> m_cancel{false}; // the cancel request: written by the UI thread, read by the run
    std::atomic<long long> m_stall_timeout{30000};
    QString m_run_user;         // written before a worker starts, read by that worker only
    bool m_recheck_job = false; // likewise: the worker rechecks instead of running
    DownloadAbort m_download_abort;
    ChangeQueue* m_changes; // what the worker asks of the window, carried out on the UI thread
    bool m_busy = false;
    bool m_centred = false;
    bool m_closing = false;
    bool m_post_pane = false;
    QString m_found_text; // the search the grid shows, for marking its words in the post view
    SearchMatch m_found_match = SearchMatch::Exact;
};
