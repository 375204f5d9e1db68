/*
 * Runs the body on a QThread made afresh for each start and kept after it ends, so a set m_thread
 * alone does not mean a worker is active. Ending is cooperative: m_terminated is raised and the
 * body has to look at it.
 */
#include "ui/bmd_thread.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

TBMDThread::TBMDThread(QObject* parent) : QObject(parent)
{}

TBMDThread::~TBMDThread()
{
    if (m_thread) {
        m_terminated = true;
        m_thread->wait();
        delete m_thread;
    }
}

bool TBMDThread::running() const
{
    return m_thread && !m_thread->isFinished();
}

bool TBMDThread::start()
{
    if (running())
        return false;
    delete m_thread;
    m_terminated = false;
    m_thread = QThread::create([this] {
        if (m_terminated.load() || !m_on_execute)
            return;
        m_on_execute(*this);
    });
    connect(m_thread, &QThread::finished, this, &TBMDThread::worker_finished);
    m_thread->start();
    return true;
}

bool TBMDThread::terminate_and_wait(std::chrono::milliseconds timeout)
{
    if (!running())
        return true;
    m_terminated = true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_thread, &QThread::finished, &loop, &QEventLoop::quit);
    timer.start(timeout);
    // A finish signalled before the connect above would not quit the loop, hence the second look
    // before entering it.
    if (running())
        loop.exec();
    return !running();
}
