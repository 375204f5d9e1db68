#pragma once

#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

// A plain SQLite connection to an archive file, outside TwittArchive, as another program would
// open it: for setting files up, changing rows behind the tool's back and reading them back.
// Any transaction left open is rolled back when it goes out of scope.
class RawConnection
{
public:
    explicit RawConnection(const QString& path);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool is_open() const { return db().isOpen(); }

    // Runs `sql` with `values` bound in order; false on any error (see last_error()).
    bool exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row, or an invalid QVariant.
    QVariant value(const QString& sql, const QVariantList& values = {});
    // Every row as the list of its values as text.
    QList<QStringList> rows(const QString& sql, const QVariantList& values = {});
    QString last_error() const { return m_last_error; }

private:
    QString m_name;
    QString m_last_error;
};

// The rows of `sql` on the archive file `path`, each as the list of its values as text. Empty when
// the file cannot be read.
inline QList<QStringList> archive_rows(const QString& path, const QString& sql)
{
    return RawConnection(path).rows(sql);
}
