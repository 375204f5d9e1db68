/*
 * Turns the calls an archive run makes on its window into text lines, so that a test can compare
 * them as strings. The base class formats each call and hands it to record(), which a subclass
 * defines; the recording subclass appends the line to a list under a mutex. Readers get a copy of
 * that list, so they can look while a run on another thread is still adding to it.
 */
#pragma once

#include "timeline/run_view.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <atomic>

// A window for the archive run that turns every call into one "op:argument" line.
class LineView : public RunView
{
public:
    LineView(QString user, bool duplicates) : m_user(std::move(user)), m_dup(duplicates) {}

    void add_log(const QString& msg) override { record(QStringLiteral("log:") + msg); }
    void add_text_line(const QString& text) override { record(QStringLiteral("text:") + text); }
    void set_counter(const QString& caption) override { record(QStringLiteral("counter:") + caption); }
    void dorv_disable() override { record(QStringLiteral("disable")); }
    void dorv_enable() override { record(QStringLiteral("enable")); }
    void set_busy(bool busy) override { record(busy ? QStringLiteral("busy") : QStringLiteral("normal")); }
    QString user_name() override { return m_user; }
    bool get_duplicates() override { return m_dup.load(); }

    // The flag is atomic, so it can be switched while a run on another thread reads it; the user
    // name has no such guard and is set only by the constructor.
    void set_duplicates(bool on) { m_dup = on; }

protected:
    virtual void record(const QString& line) = 0;

private:
    QString m_user;
    std::atomic<bool> m_dup;
};

// Records the lines, in order, for a test to read.
class RecordingView : public LineView
{
public:
    explicit RecordingView(QString user = QString(), bool duplicates = true) : LineView(std::move(user), duplicates) {}

    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // The calls that start with `prefix`, with the prefix removed.
    QStringList calls(const QString& prefix) const
    {
        QStringList out;
        // Filters the copy that calls() returns, with the mutex already released; for the prefix
        // "log:", the line "log:done" gives "done".
        for (const QString& c : calls())
            if (c.startsWith(prefix))
                out << c.mid(prefix.size());
        return out;
    }
    QStringList logs() const { return calls(QStringLiteral("log:")); }

protected:
    void record(const QString& line) override
    {
        QMutexLocker lock(&m_mutex);
        m_calls << line;
    }

private:
    // Mutable because the const calls() has to lock it.
    mutable QMutex m_mutex;
    QStringList m_calls;
};
