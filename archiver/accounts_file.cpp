/*
 * Reads a small UTF-8 list of names into the caller's list, refusing an oversized file before any
 * name is added.
 */
#include "archiver/accounts_file.h"

#include <QFile>

namespace {

// Far more names than anyone archives; a file beyond it is not an accounts file.
constexpr qint64 accounts_file_limit = 1024 * 1024;

} // namespace

bool read_accounts_file(const QString& path, QStringList* users, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the accounts file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Asking for one byte past the limit tells a file of exactly the limit, which is accepted,
    // from a larger one, without loading the rest.
    const QByteArray data = file.read(accounts_file_limit + 1);
    if (data.size() > accounts_file_limit) {
        *error = QStringLiteral("the accounts file %1 is larger than %2 bytes")
                     .arg(path, QString::number(accounts_file_limit));
        return false;
    }
    for (const QString& line : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
        // Trimming also drops the '\r' of Windows line ends.
        const QString name = line.trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
            users->append(name);
    }
    return true;
}
