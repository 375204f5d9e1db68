/*
 * Joins base, escaped user name and page number into one address.
 */
#include "timeline/page_address.h"

QString page_address(const QString& base, const QString& user, qint32 page)
{
    static const QString leads_elsewhere = QStringLiteral("/\\?#%");
    QString name;
    for (const QChar c : user) {
        // A typed "a/b" becomes "a%2Fb", and "%2F" becomes "%252F", so it stays literal.
        if (leads_elsewhere.contains(c))
            name += QLatin1Char('%') + QString::number(c.unicode(), 16).toUpper();
        else
            name += c;
    }
    return base + QStringLiteral("/statuses/user_timeline/") + name + QStringLiteral(".rss/?page=") +
           QString::number(page);
}
