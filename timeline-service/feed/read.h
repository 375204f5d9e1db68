#pragma once

#include <QString>

#include <utility>

// How the timeline service reports a failure: one shape per layer, none by an empty text meaning
// success or a QString* for the reason, and nothing raised.
// - Every reader and every check of what comes from outside (a data folder's files, an upstream
//   answer, an address learned from one) returns a Read<T>: what it read or allows, or a ReadError
//   whose reason names what and where. Read<> has nothing to give but that it worked.
// - A live source takes each upstream answer in a LiveSource::Step: on, at the end, or failed with
//   the HTTP status and the reason the tool is answered with (a failed read among them, put in the
//   source's own sentence).
// - The gateway and the server answer the tool with that status and the reason as the first line of
//   the body, and write the reason on standard error (service_error_line).
// - The program's steps of its start write their one line on standard error and end it.
struct ReadError
{
    QString reason;
};

template <class T = void> class Read
{
public:
    Read(T value) : m_value(std::move(value)) {}
    Read(ReadError error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    const T& value() const { return m_value; } // T() when it failed
    T& value() { return m_value; }
    const QString& error() const { return m_error.reason; }
    const ReadError& failure() const { return m_error; } // to hand the same reason on

private:
    T m_value = T();
    ReadError m_error;
    bool m_ok = true;
};

template <> class Read<void>
{
public:
    Read() = default;
    Read(ReadError error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error.reason; }
    const ReadError& failure() const { return m_error; }

private:
    ReadError m_error;
    bool m_ok = true;
};
