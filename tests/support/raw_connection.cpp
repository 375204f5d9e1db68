/*
 * Gives each object one named entry in Qt's global list of connections: the constructor adds and
 * opens it, the calls look it up again by name, and the destructor removes it. Statements go
 * through one helper that prepares, binds and executes them. The public calls then store that
 * query's error text, whether it succeeded or not, so the text belongs to the latest call.
 */
#include "support/raw_connection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace {

// Numbers the connections raw-0, raw-1 and so on, since adding a second one under a name in use
// would replace the first.
std::atomic<int> next_number{0};

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant& v : values)
        query.addBindValue(v);
    return query.exec();
}

} // namespace

RawConnection::RawConnection(const QString& path) : m_name(QStringLiteral("raw-%1").arg(next_number.fetch_add(1)))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    db.open();
}

RawConnection::~RawConnection()
{
    {
        // The handle lives in this inner block because removeDatabase must not be called while a
        // handle to the connection still exists.
        QSqlDatabase connection = db();
        if (connection.isOpen())
            QSqlQuery(connection).exec(QStringLiteral("ROLLBACK"));
        connection.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool RawConnection::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db());
    const bool ok = run(query, sql, values);
    m_last_error = query.lastError().text();
    return ok;
}

QVariant RawConnection::value(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db());
    // A statement that runs but yields no row also ends as an invalid QVariant, with no error text
    // to tell of it.
    const bool ok = run(query, sql, values) && query.next();
    m_last_error = query.lastError().text();
    return ok ? query.value(0) : QVariant();
}

QList<QStringList> RawConnection::rows(const QString& sql, const QVariantList& values)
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
