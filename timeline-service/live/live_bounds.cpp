#include "timeline-service/live/live_bounds.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

// More posts than any account has, and far inside qint64, so that page sizes computed from it stay
// in range too.
constexpr double most_posts = 1e12;

quint64 digest(const QString& text)
{
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(text.constData()), text.size() * qsizetype(sizeof(QChar))),
        QCryptographicHash::Sha256);
    quint64 value = 0;
    std::memcpy(&value, hash.constData(), sizeof(value));
    return value;
}

} // namespace

qint64 posts_count(const QJsonValue& count)
{
    if (!count.isDouble())
        return -1;
    const double value = count.toDouble();
    // NaN fails both tests.
    if (!(value >= 0))
        return -1;
    return value < most_posts ? qint64(value) : qint64(most_posts);
}

bool SeenSet::insert(const QString& text)
{
    const quint64 value = digest(text);
    if (m_digests.contains(value))
        return false;
    m_digests.insert(value);
    return true;
}

bool SeenSet::contains(const QString& text) const
{
    return m_digests.contains(digest(text));
}

qint64 SeenSet::bytes() const
{
    // A hash node holds the value and a pointer's worth besides; the table a pointer per bucket.
    return qint64(m_digests.capacity()) * qint64(sizeof(void*)) + qint64(m_digests.size()) * 24;
}
