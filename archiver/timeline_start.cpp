#include "archiver/timeline_start.h"

#include "common/error_line.h"

#include <QCoreApplication>
#include <QFileInfo>

TimelineStart::~TimelineStart()
{
    stop();
}

QString TimelineStart::starter_path()
{
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/" DORV_LIBEXEC_FROM_BIN "/twitts-timeline-start");
    if (QFileInfo(installed).isExecutable())
        return installed;
    return QStringLiteral(DORV_TIMELINE_START_BUILD);
}

bool TimelineStart::ensure(const QString& base, const std::atomic<bool>& cancel)
{
    // The starter's and the service's complaints go where this program's go.
    m_starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_starter.start(starter_path(), {base});
    if (!m_starter.waitForStarted(-1)) {
        write_error_line("twitts-archive",
                         QStringLiteral("cannot start %1: %2").arg(starter_path(), m_starter.errorString()));
        return false;
    }
    // No time limit: the service says it is ready once it has read every account, which for a very
    // large accounts folder takes as long as it takes; a service that fails ends the wait by ending.
    while (!m_starter.canReadLine() && m_starter.state() == QProcess::Running) {
        if (cancel.load()) {
            m_started = true; // whatever it has become, it is stopped
            stop();
            return false;
        }
        m_starter.waitForReadyRead(200);
    }
    const QString said = QString::fromUtf8(m_starter.readLine()).trimmed();
    if (said.startsWith(QLatin1String("ready "))) {
        m_started = true;
        return true;
    }
    m_starter.waitForFinished(-1);
    return said.startsWith(QLatin1String("answering ")) || said.startsWith(QLatin1String("elsewhere "));
}

void TimelineStart::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_starter.terminate();
    if (!m_starter.waitForFinished(5000)) {
        m_starter.kill();
        m_starter.waitForFinished(-1);
    }
}
