#include "archiver/console_view.h"

#include "common/activity_log_line.h"
#include "common/error_line.h"

#include <QDateTime>
#include <QLocale>

ConsoleView::ConsoleView(QString user, bool duplicates, bool texts, std::FILE* progress)
    : m_user(std::move(user)), m_duplicates(duplicates), m_texts(texts), m_progress(progress)
{
    m_elapsed.start();
}

ConsoleView::~ConsoleView()
{
    clear_progress();
}

void ConsoleView::name_account()
{
    write_line(QStringLiteral("== %1 ==").arg(printable(m_user)));
}

void ConsoleView::add_log(const QString& msg)
{
    write_line(activity_log_line(QDateTime::currentDateTime(), msg, QLocale::system()));
}

void ConsoleView::add_text_line(const QString& text)
{
    if (m_texts)
        write_line(text);
}

void ConsoleView::set_counter(const QString& /*caption*/)
{
    show_progress();
}

void ConsoleView::set_busy(bool busy)
{
    // The run marks each page it fetches as busy once, before the download.
    if (busy) {
        ++m_page;
        show_progress();
    }
}

void ConsoleView::set_progress(const RunProgress& progress)
{
    m_progress_line = progress.line();
    show_progress();
}

void ConsoleView::write_line(const QString& line)
{
    clear_progress();
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // A scheduler's journal and a pipe get each line as it happens, not when the buffer fills.
    std::fflush(stdout);
    show_progress();
}

void ConsoleView::show_progress()
{
    if (!m_progress)
        return;
    const QString line = !m_progress_line.isEmpty()
                             ? m_user + QStringLiteral(": ") + m_progress_line
                             : QStringLiteral("%1: page %2, %3 items stored, %4 s")
                                   .arg(m_user, QString::number(m_page), QString::number(m_stored),
                                        QString::number(m_elapsed.elapsed() / 1000));
    // Erases the rest of the terminal line, so a shorter line leaves nothing of a longer one.
    std::fprintf(m_progress, "\r%s\033[K", line.toUtf8().constData());
    std::fflush(m_progress);
    m_progress_shown = true;
}

void ConsoleView::clear_progress()
{
    if (!m_progress || !m_progress_shown)
        return;
    std::fputs("\r\033[K", m_progress);
    std::fflush(m_progress);
    m_progress_shown = false;
}
