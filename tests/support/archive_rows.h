#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

// The rows of `sql` on the archive file `path`, read through a connection of their own; each row
// is the list of its values as text. Empty when the file cannot be read.
inline QList<QStringList> archive_rows(const QString& path, const QString& sql)
{
    QList<QStringList> out;
    const QString name = QStringLiteral("archive-rows-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(sql, db);
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                out << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}
