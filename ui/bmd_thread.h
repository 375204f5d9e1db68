#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>

class QThread;

// Runs a body on one worker thread at a time. Starting while a worker runs does nothing.
class TBMDThread : public QObject
{
    Q_OBJECT

public:
    using Execute = std::function<void(TBMDThread& sender)>;

    explicit TBMDThread(QObject* parent = nullptr);
    ~TBMDThread() override;

    void set_on_execute(Execute body) { m_on_execute = std::move(body); }

    // Starts a worker that runs the execute body; false, and nothing happens, while one runs.
    bool start();
    bool running() const;
    // Whether the running worker has been asked to end.
    bool terminated() const { return m_terminated.load(); }

    // Asks the worker to end and waits for it while the calling thread keeps processing events.
    // Returns whether the worker ended within `timeout`.
    bool terminate_and_wait(std::chrono::milliseconds timeout);

signals:
    void worker_finished();

private:
    Execute m_on_execute;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_terminated{false};
};
