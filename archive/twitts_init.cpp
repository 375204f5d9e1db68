// twitts-init: makes "Twitts.mdb" in the current folder a complete archive. Creates an empty one
// when there is none; otherwise adds the search index where it is lacking and rebuilds it, keeping
// every row.
#include "archive.h"
#include "archive_schema.h"
#include "dorv_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString path = QDir::toNativeSeparators(QDir::current().absoluteFilePath(archive_file_name()));
    try {
        const ArchiveInitResult result = init_archive(path);
        switch (result.action) {
        case ArchiveInit::Created:
            out << "Created the empty archive " << path << Qt::endl;
            break;
        case ArchiveInit::IndexAdded:
            out << "Added the search index to " << path << "; " << result.rows << " rows kept" << Qt::endl;
            break;
        case ArchiveInit::IndexRebuilt:
            out << "Rebuilt the search index of " << path << "; " << result.rows << " rows kept" << Qt::endl;
            break;
        }
    } catch (const DorvError& e) {
        err << "twitts-init: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
