#pragma once

#include "timeline/run_view.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// The window of a command-line run: the activity log on standard output, line by line as the window
// shows it (time stamp, " : ", message), the texts there too when asked for, and on a terminal a
// progress line on standard error that the log lines pass under.
class ConsoleView : public RunView
{
public:
    ConsoleView(QString user, bool duplicates, bool texts, std::FILE* progress);
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    // The line before an account's run that says whose the lines after it are: "== <user> ==", not a
    // line of the window's log.
    void name_account();

    void add_log(const QString& msg) override;
    void add_text_line(const QString& text) override;
    void set_counter(const QString& caption) override;
    void dorv_disable() override {}
    void dorv_enable() override {}
    void set_busy(bool busy) override;
    QString user_name() override { return m_user; }
    bool get_duplicates() override { return m_duplicates; }
    void set_progress(const RunProgress& progress) override;
    void counts_changed(const RunCounts& counts) override { m_stored = counts.stored; }

private:
    void write_line(const QString& line);
    void show_progress();
    void clear_progress();

    QString m_user;
    bool m_duplicates;
    bool m_texts;
    std::FILE* m_progress; // null: no progress line
    QElapsedTimer m_elapsed;
    int m_page = 0;
    int m_stored = 0;
    bool m_progress_shown = false;
    QString m_progress_line; // the run's own, once it has said one
};
