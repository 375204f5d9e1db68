#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What a recheck learned of one stored post, as the timeline service answered it.
struct CheckedPost
{
    enum State
    {
        Present,
        Gone,      // the source answered without it: deleted there
        Unchecked, // the source cannot be asked about it (a repost, say): nothing is learned
    } state = Unchecked;
    QString post; // its identifier, as asked
    // Present: the source's mark of its version now, when that version was made (empty: never
    // edited, or a source that does not say), and the version as a page would carry it.
    QString version, edited_at, date, text, link;
    // The post it answers, when that is someone else's and its words were asked for.
    enum ParentState
    {
        NoParent,
        ParentKept,
        ParentGone,
    } parent_state = NoParent;
    QString parent_guid, parent_author, parent_date, parent_text, parent_link;
};

// A post of an account to ask about again, and whether the words of the post it answers are still
// to be asked for.
struct PostToCheck
{
    QString post;
    bool want_parent = false;
};

// What applying one answer changed.
struct RecheckCounts
{
    int checked = 0; // posts the source answered about
    int gone = 0;    // newly seen gone
    int back = 0;    // seen gone before, there again
    int edited = 0;  // new versions stored
    int parents = 0; // parents' words kept
    int pins = 0;    // posts whose pin changed

    RecheckCounts& operator+=(const RecheckCounts& other)
    {
        checked += other.checked;
        gone += other.gone;
        back += other.back;
        edited += other.edited;
        parents += other.parents;
        pins += other.pins;
        return *this;
    }
};

// The marks a row carries, for a view of one post.
struct PostMarks
{
    QString post;       // the post this row is a version of; empty: never rechecked
    QString deleted_at; // ISO 8601 UTC, first seen gone
    QString edited_at;  // this row is a later version, made (or seen) then
    bool pinned = false;
    QString parent_author, parent_text, parent_link, parent_date;
    bool parent_gone = false; // the post it answers went before its words were kept
    // Every version of the post, oldest first: their rowids, and when each was made (empty for the first).
    QList<qint64> versions;
    QStringList version_times;
};
