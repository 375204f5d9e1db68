// Prints where this program puts its temporary page file:  twitts-page-path
#include "page_fetch.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(temp_page_path()));
    return 0;
}
