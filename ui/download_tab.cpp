#include "common/activity_log_line.h"
#include "common/dorv_error.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/recheck_run.h"
#include "ui/Unit1.h"
#include "ui/form_design.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTextOption>

// The "Download Twitts" tab: the run's controls, its texts and its log, and the window operations
// the run calls from the worker.

namespace {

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

void TForm1::build_download_tab()
{
    Label1 = place<QLabel>(TabSheet1, 8, 8, 62, 13);
    Label1->setText(tr("User Name : "));

    Edit1 = place<QLineEdit>(TabSheet1, 8, 24, 169, 21);
    Edit1->setFont(tahoma());
    Label1->setBuddy(Edit1);

    Button1 = place<QPushButton>(TabSheet1, 181, 24, 92, 21);
    Button1->setText(tr("Get Twitts"));

    Button3 = place<QPushButton>(TabSheet1, 279, 24, 92, 21);
    Button3->setText(tr("Cancel"));

    Label4 = place<QLabel>(TabSheet1, 377, 27, 88, 13);
    Label4->setTextFormat(Qt::PlainText);
    Label4->setText(QStringLiteral("..."));

    Label5 = place<QLabel>(TabSheet1, 717, 3, 71, 13);
    Label5->setText(tr("Test Version 3."));

    CheckBox1 = place<QCheckBox>(TabSheet1, 717, 22, 105, 17);
    CheckBox1->setText(tr("Get Duplicat data"));
    CheckBox1->setChecked(true);
    // The check box's mark is wider here than where the window was designed: keep its caption whole.
    CheckBox1->resize(qMax(CheckBox1->width(), CheckBox1->sizeHint().width()), CheckBox1->height());

    // Progress takes the free room of the two top rows; the controls of the design keep their places.
    Label6 = place<QLabel>(TabSheet1, 181, 8, 532, 13);
    Label6->setTextFormat(Qt::PlainText);
    ProgressBar1 = place<QProgressBar>(TabSheet1, 637, 26, 76, 17);
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setFormat(QStringLiteral("%p%"));
    ProgressBar1->setVisible(false);
    // Beside the run's buttons; the recheck shows its progress in Label4.
    Button4 = place<QPushButton>(TabSheet1, 469, 24, 164, 21);
    Button4->setText(tr("Check stored posts again"));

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
    // The log's lines are the archive's record, in English, whatever the window's language.
    Memo2->setLayoutDirection(Qt::LeftToRight);
    Memo2->setContextMenuPolicy(Qt::CustomContextMenu);

    setTabOrder(Memo1, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Memo2);
    setTabOrder(Memo2, CheckBox1);
    setTabOrder(CheckBox1, Button3);
    setTabOrder(Button3, Button4);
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

void TForm1::Button4Click()
{
    if (m_closing || BMDThread1->running())
        return;
    m_run_user = Edit1->text().trimmed();
    m_recheck_job = true;
    m_cancel = false;
    m_download_abort.reset();
    BMDThread1->start();
}

void TForm1::BMDThread1Execute(TBMDThread& sender)
{
    if (sender.terminated())
        return;
    if (std::exchange(m_recheck_job, false))
        dorvtwitt_recheck();
    else
        dorvtwitt_getpage(worker_page_count);
}

void TForm1::dorvtwitt_recheck()
{
    dorv_disable();
    set_busy(true);
    TwittArchive archive(m_settings.archive_path);
    QStringList accounts;
    if (!m_run_user.isEmpty()) {
        accounts << m_run_user;
    } else {
        try {
            archive.archive_open();
            for (const QString& person : archive.stored_people()) {
                if (is_live_account(person))
                    accounts << person;
            }
        } catch (const DorvError& error) {
            add_log(error.message());
        }
        if (accounts.isEmpty())
            add_log(QStringLiteral("The archive holds no Mastodon or Bluesky account to check again."));
    }
    for (const QString& person : std::as_const(accounts)) {
        if (m_cancel.load())
            break;
        if (!is_live_account(person)) {
            add_log(QStringLiteral("%1 is not a Mastodon or Bluesky account: its posts cannot be checked again.")
                        .arg(person));
            continue;
        }
        add_log(recheck_end_line(person, recheck_run(m_settings, *this, archive, person, m_cancel)));
    }
    set_busy(false);
    dorv_enable();
}

void TForm1::dorvtwitt_getpage(qint32 page_number)
{
    // The archive connection and network access belong to the thread that uses them.
    TwittArchive archive(m_settings.archive_path);
    PageFetcher fetcher(*this, &m_download_abort, &m_cancel);
    fetcher.set_stall_timeout(std::chrono::milliseconds(m_stall_timeout.load()));
    archive_run(m_settings, *this, archive, fetcher, m_cancel, page_number);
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
        Button4->setEnabled(false);
    });
}

void TForm1::dorv_enable()
{
    m_changes->post([this] {
        Edit1->setEnabled(true);
        Button1->setEnabled(true);
        Button2->setEnabled(true);
        Button4->setEnabled(true);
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
