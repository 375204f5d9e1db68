#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

// Changes that other threads ask of a window, carried out on the window's thread in the order they
// were asked. A worker can ask for changes far faster than a window can lay them out: they are
// carried out in slices of a few milliseconds, and the window answers its timers and input between
// two slices.
class ChangeQueue : public QObject
{
    Q_OBJECT

public:
    explicit ChangeQueue(QObject* parent = nullptr, std::chrono::milliseconds slice = std::chrono::milliseconds(8));

    // Runs `change` on this object's thread: at once when called there, else queued after the
    // changes asked before it. Safe from any thread.
    void post(std::function<void()> change);

private:
    void drain();

    const std::chrono::milliseconds m_slice;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending; // guarded by m_mutex
    bool m_drain_scheduled = false;              // guarded by m_mutex
};
