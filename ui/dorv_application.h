#pragma once

#include <QApplication>
#include <QObject>

#include <functional>

// The application-level route for errors that escape a UI-thread handler: the newest instance
// is told of each one with the error's message.
class TApplicationEvents : public QObject
{
    Q_OBJECT

public:
    explicit TApplicationEvents(QObject* parent = nullptr);
    ~TApplicationEvents() override;

    // Hands `message` to the current instance; without one it goes to the debug output.
    static void raise(const QString& message);

signals:
    void exception(const QString& message);
};

// Runs `handler` and routes any error it raises to TApplicationEvents instead of letting it
// unwind through the toolkit.
void dorv_guarded(const std::function<void()>& handler);

// The application object: any error that still reaches the event loop is routed the same way,
// and the loop goes on.
class DorvApplication : public QApplication
{
    Q_OBJECT

public:
    DorvApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
