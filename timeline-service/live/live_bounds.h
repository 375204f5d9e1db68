#pragma once

#include <QJsonValue>
#include <QSet>
#include <QString>

// What a walk believes and keeps of what an upstream says, within bounds whatever it says.

// An account's size as its server counts it (statuses_count, postsCount); -1 when it gives none
// that reads. A count past any real account's is taken as that bound, not converted out of range.
qint64 posts_count(const QJsonValue& count);

// The upstream addresses (post addresses, cursors) a walk has met, each kept as a fixed-size
// digest, so that what the set holds grows with the number of posts, not with how long an
// upstream makes its addresses.
class SeenSet
{
public:
    // True when `text` was not met before; it is met from now on.
    bool insert(const QString& text);
    bool contains(const QString& text) const;
    qsizetype size() const { return m_digests.size(); }
    void clear() { m_digests.clear(); }
    // What the set holds in memory, about.
    qint64 bytes() const;

private:
    QSet<quint64> m_digests;
};
