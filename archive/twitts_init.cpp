// twitts-init: makes "Twitts.mdb" in the current folder a complete archive. Creates an empty one
// when there is none (or the file is empty); otherwise adds what it lacks of the search indexes, the
// exact one and the one for the search that ignores marks and letter forms, keeping every row. It
// may run while the tool archives: it takes the archive's write lock for short moments only.
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "common/dorv_error.h"
#include "common/error_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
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
        case ArchiveInit::Complete:
            out << "The archive " << path << " is complete; " << result.rows << " rows, nothing changed" << Qt::endl;
            break;
        }
    } catch (const DorvError& e) {
        write_error_line("twitts-init", e.message());
        return 1;
    }
    return 0;
}
