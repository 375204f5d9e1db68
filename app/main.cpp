#include "Unit1.h"
#include "dorv_application.h"
#include "single_instance.h"

int main(int argc, char** argv)
{
    // A second instance ends at once, silently, before any window exists.
    if (take_instance_lock() == InstanceLock::HeldByOther)
        return 0;

    DorvApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv Twitter"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Dorv Twitter"));

    TForm1 Form1;
    Form1.show();
    application.exec();
    return 0;
}
