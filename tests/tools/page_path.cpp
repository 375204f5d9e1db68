// Prints where this program puts its temporary page file:  twitts-page-path
#include "timeline/run_settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(RunSettings::at_start().page_path));
    return 0;
}
