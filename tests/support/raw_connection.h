#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <atomic>

// A plain SQLite connection to an archive file, outside TwittArchive, as another program would
// open it: for setting files up, changing rows behind the tool's back and reading them back.
// Any transaction left open is rolled back when it goes out of scope.
class RawConnection
{
public:
    explicit RawConnection(const QString& path) : m_name(QStringLiteral("raw-%1").arg(next_number().fetch_add(1)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawConnection()
    {
        {
            QSqlDatabase connection = db();
            if (connection.isOpen())
                QSqlQuery(connection).exec(QStringLiteral("ROLLBACK"));
            connection.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool is_open() const { return db().isOpen(); }

    // Runs `sql` with `values` bound in order; false on any error (see last_error()).
    bool exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(db());
        const bool ok = run(query, sql, values);
        m_last_error = query.lastError().text();
        return ok;
    }
    // The first column of the first row, or an invalid QVariant.
    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(db());
        const bool ok = run(query, sql, values) && query.next();
        m_last_error = query.lastError().text();
        return ok ? query.value(0) : QVariant();
    }
    // Every row as the list of its values as text.
    QList<QStringList> rows(const QString& sql, const QVariantList& values = {})
    {
        QList<QStringList> out;
        QSqlQuery query(db());
        if (run(query, sql, values)) {
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i).toString();
                out << row;
            }
        }
        m_last_error = query.lastError().text();
        return out;
    }
    QString last_error() const { return m_last_error; }

private:
    static std::atomic<int>& next_number()
    {
        static std::atomic<int> number{0};
        return number;
    }
    static bool run(QSqlQuery& query, const QString& sql, const QVariantList& values)
    {
        if (!query.prepare(sql))
            return false;
        for (const QVariant& v : values)
            query.addBindValue(v);
        return query.exec();
    }

    QString m_name;
    QString m_last_error;
};

// The rows of `sql` on the archive file `path`, each as the list of its values as text. Empty when
// the file cannot be read.
inline QList<QStringList> archive_rows(const QString& path, const QString& sql)
{
    return RawConnection(path).rows(sql);
}
