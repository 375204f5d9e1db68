#include "Unit1.h"
#include "dorv_application.h"
#include "single_instance.h"
#include "timeline_base.h"

#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    // A second instance ends at once, silently, before any window exists.
    if (take_instance_lock() == InstanceLock::HeldByOther)
        return 0;

    DorvApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv Twitter"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Dorv Twitter"));

    // DORV_TIMELINE_BASE points one session at another service, for instance a stand-in on a free port.
    const QString base = qEnvironmentVariable("DORV_TIMELINE_BASE");
    if (!base.isEmpty()) {
        const QUrl url(base, QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
            !url.host().isEmpty() && url.query().isEmpty() && url.fragment().isEmpty())
            set_timeline_base(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base);
        else
            std::fprintf(stderr, "DORV_TIMELINE_BASE ignored: not an http(s) address: %s\n", qPrintable(base));
    }

    TForm1 Form1;
    Form1.show();
    application.exec();
    return 0;
}
