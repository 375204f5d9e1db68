#pragma once

#include <QSqlQuery>
#include <QString>

// The archive file "Twitts.mdb": a SQLite 3 database with the table `twitt`.
// One object per thread that uses the archive; each owns a named QtSql connection.
// Failures raise DorvError with a message fit for the activity log.
class TwittArchive
{
public:
    // `connection_name` must be unique in the process; `file` is resolved against the current
    // working folder when the archive is opened.
    explicit TwittArchive(const QString& connection_name, const QString& file = QStringLiteral("Twitts.mdb"));
    ~TwittArchive();
    TwittArchive(const TwittArchive&) = delete;
    TwittArchive& operator=(const TwittArchive&) = delete;

    void archive_open();  // opens an existing archive, never creates one; no-op when open
    bool archive_is_open() const;
    void archive_close(); // no-op when closed

    bool guid_exists(const QString& guid);
    void add_twitt(const QString& person, const QString& date, const QString& text, const QString& guid);

    // Rows whose dorv_twitt matches LIKE '%' || text || '%', single column dorv_twitt.
    QSqlQuery search_twitts(const QString& text);

private:
    QString m_connection_name;
    QString m_file;
};
