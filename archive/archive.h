#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The archive's file name; the tool looks for it in its working folder.
inline QString archive_file_name()
{
    return QStringLiteral("Twitts.mdb");
}

// The archive file: a SQLite 3 database with the table `twitt`.
// One object per thread that uses the archive; each owns a QtSql connection under a name of its own,
// which belongs to the thread that opens it.
// Failures raise DorvError with a message fit for the activity log.
class TwittArchive
{
public:
    // `file` is resolved against the current working folder when the archive is opened.
    explicit TwittArchive(const QString& file = archive_file_name());
    ~TwittArchive();
    TwittArchive(const TwittArchive&) = delete;
    TwittArchive& operator=(const TwittArchive&) = delete;

    // Opens the existing archive read-write; never creates one. No-op when open. Refuses, leaving
    // the file as it was: a missing file, one that is not a SQLite database or lacks the table
    // twitt or its columns, a read-only one (no write permission bit, or none for this user), and
    // one locked by another program for longer than the busy timeout.
    void archive_open();
    bool archive_is_open() const;
    // No-op when closed. Finishes every query still open on the connection, search results too.
    void archive_close();

    bool guid_exists(const QString& guid);
    // Whether a row of `person` without an identifier holds this date and text: how an item without
    // an identifier is known again.
    bool twitt_exists(const QString& person, const QString& date, const QString& text);
    void add_twitt(const QString& person, const QString& date, const QString& text, const QString& guid);

    // The rows of LIKE '%' || text || '%' over dorv_twitt (an empty or null text: every row whose
    // text is not null), as the single column dorv_twitt, in no particular order. The query is
    // active and keeps the rows it has read (not forward-only); rows are read as they are asked for.
    QSqlQuery search_twitts(const QString& text);

private:
    // How a search reads the rows: the whole table, the rows the trigram index names, or a short
    // list of rows the index named while the plan was chosen.
    struct SearchPlan
    {
        enum Kind
        {
            Scan,
            Index,
            Listed,
        } kind = Scan;
        QList<qint64> ids;
    };

    QSqlDatabase open_connection(const QString& what) const;
    SearchPlan plan_search(const QSqlDatabase& db, const QString& match, qsizetype trigram_count) const;

    QString m_connection_name;
    QString m_file;
    bool m_search_index = false; // the open archive has the trigram index and its triggers
};
