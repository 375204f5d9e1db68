#include "archive.h"

#include "dorv_error.h"

// Placeholder until the archive lands.
TwittArchive::TwittArchive(const QString& connection_name, const QString& file)
    : m_connection_name(connection_name), m_file(file)
{
}
TwittArchive::~TwittArchive() = default;
void TwittArchive::archive_open() { throw DorvError(QStringLiteral("not built yet")); }
bool TwittArchive::archive_is_open() const { return false; }
void TwittArchive::archive_close() {}
bool TwittArchive::guid_exists(const QString&) { return false; }
void TwittArchive::add_twitt(const QString&, const QString&, const QString&, const QString&) {}
QSqlQuery TwittArchive::search_twitts(const QString&) { throw DorvError(QStringLiteral("not built yet")); }
