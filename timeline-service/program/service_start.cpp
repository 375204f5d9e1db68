/*
 * Holds the steps that take the service from its parsed options to a listening server: tie its
 * life to the parent, choose and load the data folders, listen, print the addresses and signal
 * readiness. The steps keep no state here; what they build up lives in the TimelineService passed
 * to them. Printing and signalling use its base URL, so they have to follow a successful
 * start_listening.
 */
#include "timeline-service/program/service_start.h"

#include "timeline-service/feed/service_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Looks beside the program first, then in the share folder of an installed tree. The compiled-in
// path is the last resort and is returned without a check that it exists.
QString default_data_folder()
{
    const QString app_dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {app_dir + QStringLiteral("/sample"), app_dir + QStringLiteral("/../share/dorv-twitter/sample")}) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QStringLiteral(DORV_SERVICE_SAMPLE_DIR);
}

} // namespace

// The signal is requested before the parent is compared; the other way round, a parent ending
// between the two would go unnoticed.
bool end_with_parent(pid_t parent)
{
    // A launcher killed with SIGKILL cannot stop its service; the kernel does it for it. A parent
    // gone before the request took effect shows as a changed parent pid.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        service_error_line(QStringLiteral("the program that started this one has ended"));
        return false;
    }
    return true;
}

QStringList data_folders(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("data")) ? parser.values(QStringLiteral("data"))
                                                : QStringList{default_data_folder()};
}

bool load_data_folders(TimelineService& service, const QStringList& folders)
{
    int loaded = 0;
    for (const QString& folder : folders) {
        const Read<> read = service.load_data_folder(folder);
        if (read.ok())
            ++loaded;
        else
            service_error_line(QStringLiteral("%1 (the accounts of %2 are not served)").arg(read.error(), folder));
    }
    // Folders count, not accounts: with one of three broken, loaded is 2 and the start goes on. An
    // empty list gives false.
    return loaded > 0;
}

bool start_listening(TimelineService& service, const QHostAddress& address, int port, const QString& listen)
{
    // listen returns the bound port, so 0 means failure even when port 0 asked for any free one.
    // The cast relies on the range check in read_service_options.
    if (service.listen(address, static_cast<quint16>(port)) == 0) {
        service_error_line(QStringLiteral("cannot listen on %1 port %2").arg(listen, QString::number(port)));
        return false;
    }
    return true;
}

void print_addresses(const TimelineService& service, const QStringList& folders, bool live)
{
    std::printf("Serving %lld accounts from %s at %s\n", static_cast<long long>(service.accounts().size()),
                qPrintable(QDir::toNativeSeparators(folders.join(QStringLiteral(", ")))),
                qPrintable(service.base_url()));
    // Names are percent-encoded because the service decodes that part of the path again.
    for (const QString& user : service.accounts())
        std::printf("  %s/statuses/user_timeline/%s.rss/?page=1\n", qPrintable(service.base_url()),
                    QUrl::toPercentEncoding(user).constData());
    if (live)
        std::printf("and public accounts: %s/statuses/user_timeline/name@mastodon.social.rss/?page=1 (Mastodon),\n"
                    "  %s/statuses/user_timeline/name.bsky.social.rss/?page=1 (Bluesky)\n",
                    qPrintable(service.base_url()), qPrintable(service.base_url()));
    // Output to a pipe is buffered in full, so without the flush a reader would wait for these
    // lines.
    std::fflush(stdout);
}

bool tell_ready(int fd, const TimelineService& service)
{
    const QByteArray ready = "ready " + service.base_url().toUtf8() + '\n';
    // A partial write counts as a failure too. The descriptor is closed either way, so this can be
    // called only once for it.
    const bool told = ::write(fd, ready.constData(), static_cast<size_t>(ready.size())) == ready.size();
    ::close(fd);
    if (!told)
        service_error_line(QStringLiteral("cannot write to --ready-fd %1").arg(fd));
    return told;
}
