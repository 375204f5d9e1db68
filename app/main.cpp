#include "app/single_instance.h"
#include "common/error_line.h"
#include "timeline/run_settings.h"
#include "ui/Unit1.h"
#include "ui/dorv_application.h"
#include "ui/window_language.h"

#include <cstdio>
#include <cstring>

namespace {

// What the launcher asks the tool, so that the two never judge an address or name the lock apart:
//   dorv-twitter --print-timeline-base   the timeline address this session would use
//   dorv-twitter --print-lock-path       the single-instance lock's file
// Each prints one line and exits 0, or an error line on standard error and exits 2.
int print_for_launcher(const char* option)
{
    if (std::strcmp(option, "--print-lock-path") == 0) {
        std::printf("%s\n", qPrintable(instance_lock_path()));
        return 0;
    }
    if (std::strcmp(option, "--print-timeline-base") == 0) {
        try {
            std::printf("%s\n", qPrintable(session_timeline_base().address));
            return 0;
        } catch (const std::exception& e) {
            write_error_line("dorv-twitter", QString::fromUtf8(e.what()));
            return 2;
        }
    }
    write_error_line("dorv-twitter", QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(option)));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--print-", 8) == 0)
        return print_for_launcher(argv[1]);

    // A second instance ends at once, silently, before any window exists.
    if (take_instance_lock() == InstanceLock::HeldByOther)
        return 0;

    DorvApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv Twitter"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Dorv Twitter"));
    // The window's language: --lang, else DORV_LANG, else the desktop's (LANGUAGE, LANG).
    QStringList arguments = QCoreApplication::arguments();
    install_window_language(application, arguments, translation_folders(QCoreApplication::applicationDirPath()));

    // Where the pages come from and the archive lies, found once for the whole session.
    RunSettings settings;
    try {
        // DORV_TIMELINE_BASE points one session at another service, for instance a stand-in on a free port.
        const SessionTimelineBase base = session_timeline_base();
        if (!base.ignored.isEmpty())
            write_error_line(
                "dorv-twitter",
                QStringLiteral("DORV_TIMELINE_BASE ignored: not an http(s) address: %1").arg(base.ignored));
        settings = RunSettings::at_start();
    } catch (const std::exception& e) {
        write_error_line("dorv-twitter", QString::fromUtf8(e.what()));
        return 2;
    }

    TForm1 Form1(settings);
    Form1.show();
    application.exec();
    return 0;
}
