#pragma once

#include "archive/post_check.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class RunView;
class TwittArchive;
struct RunSettings;

// Whether `person` names a live account the timeline service can check again: a Mastodon address
// (name@server) or a Bluesky handle (name.host) or DID; a data folder's user names are none.
bool is_live_account(const QString& person);

struct RecheckOptions
{
    // Only posts not checked since then (seconds since 1970 UTC); none: every post.
    std::optional<qint64> older_than = {};
    int answer_timeout_ms = 120000; // one request's whole answer
    int most_waits = 3;             // answers "ask again later" waited out in a row
};

// How a recheck of one account ended; its log lines are made from it (recheck_end_line).
struct RecheckOutcome
{
    enum End
    {
        complete,
        cancelled, // the posts asked about so far are stored; the next recheck goes on from there
        failed,    // reason says why; the posts of the failed request are not marked
    } end = failed;
    QString reason;
    int due = 0;   // posts the recheck was to ask about
    int asked = 0; // of them, asked and stored
    RecheckCounts counts;
};

// Asks the timeline service again about `person`'s stored posts (the service's recheck:
// POST <timeline base>/statuses/recheck/<person>), a hundred a request, and stores what each answer
// says as it comes (TwittArchive::apply_recheck): the pins with the first request. A recheck that
// was stopped goes on where it was. `cancel` is looked at between requests and while one waits.
// Reports through `view` (log lines, the counter); never raises.
RecheckOutcome recheck_run(const RunSettings& settings, RunView& view, TwittArchive& archive, const QString& person,
                           const std::atomic<bool>& cancel, const RecheckOptions& options = {});

// Asks only for the account's pinned posts and marks them, as a run does when it ends: complete, or
// failed with the reason when the service could not say or the archive could not take them (no
// posts are counted).
RecheckOutcome mark_pins(const RunSettings& settings, TwittArchive& archive, const QString& person);

// The log line of an ending.
QString recheck_end_line(const QString& person, const RecheckOutcome& outcome);

// The service's answer to a recheck request as the archive takes it; nothing when it does not read.
struct RecheckAnswer
{
    QList<CheckedPost> posts;
    std::optional<QStringList> pinned;
};
std::optional<RecheckAnswer> read_recheck_answer(const QByteArray& body);
