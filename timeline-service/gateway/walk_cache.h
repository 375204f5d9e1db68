#pragma once

#include "timeline-service/live/live_item.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the live walks fetched, per account, in an SQLite file of the service's own, so that a walk
// started again (after a cancel, or by the service started anew) serves what it has without asking
// the source. An account's posts are kept in ranges: each a stretch of the account's order without
// a gap, newest first, with the source's cursor below its oldest post. Whatever goes wrong with the
// file (corrupt, locked, made by a newer version, a full disk, not writable), the cache says so once
// on standard error and is off from then on: a walk never fails for it.
class WalkCache
{
public:
    struct Hit
    {
        qint64 range = 0;
        qint64 pos = 0;
    };
    struct Range
    {
        qint64 id = 0;
        qint64 count = 0;
        qint64 first_pos = 0; // of its newest post
        QByteArray cursor;    // where the source goes on below its oldest post; empty: not known
        bool at_end = false;  // its oldest post is the account's first
    };

    // `byte_limit` bounds the posts kept, all accounts together: the accounts used longest ago go
    // first. The file, and the folders on its way that the cache makes, are readable by their owner
    // alone; a folder that was there keeps its mode. A file that is there already is written into
    // only when it is a walk cache (or empty).
    WalkCache(QString path, qint64 byte_limit);
    ~WalkCache();
    WalkCache(const WalkCache&) = delete;
    WalkCache& operator=(const WalkCache&) = delete;

    // $XDG_CACHE_HOME/dorv-twitter/live-walks.sqlite
    static QString default_path();
    bool usable() const { return m_ok; }

    std::optional<Hit> find(const QString& account, const QString& guid);
    std::optional<Range> range(qint64 id);
    // Adds fetched posts at the older end of `range` (0: a new range; its id is returned, 0 when the
    // cache is off). With `move_cursor`, `cursor` and `at_end` say where the source goes on below them.
    qint64 append(const QString& account, qint64 range, const QList<LiveItem>& items, bool move_cursor,
                  const QByteArray& cursor, bool at_end);
    // Joins `upper` (0: none) and `lower` into one range, lower's posts after upper's, with lower's
    // cursor. Returns the range and the position of lower's first post in it.
    std::optional<Hit> join(const QString& account, qint64 upper, qint64 lower);
    // Up to `count` posts of `range` from position `from` on, in order; `next` gets the position
    // after the last one read.
    QList<LiveItem> read(qint64 range, qint64 from, int count, qint64* next);
    // Posts of `range` from position `from` on.
    qint64 count_from(qint64 range, qint64 from);

private:
    bool open();
    bool fail(const QString& what, const QString& why);
    void trim(const QString& keep);

    QString m_path;
    QString m_connection;
    qint64 m_byte_limit;
    bool m_ok = false;
};
