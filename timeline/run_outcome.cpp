/*
 * Turns the outcome of an ended run into the closing lines of the activity log. The ending decides
 * first; the failure kind is consulted only when the ending is failed.
 */
#include "timeline/run_outcome.h"

QStringList run_end_lines(const RunOutcome& outcome)
{
    switch (outcome.end) {
    case RunEnd::complete:
        return {QStringLiteral("Compelete.")};
    case RunEnd::page_ceiling:
        return {QStringLiteral("Complete ...")};
    case RunEnd::stopped_at_stored:
        return {QStringLiteral("Data Duplicated.Cancel Downloading...")};
    case RunEnd::cancelled:
        return {QStringLiteral("Cancel By User.")};
    case RunEnd::failed:
        break;
    }
    switch (outcome.failure) {
    case RunFailure::no_user:
        return {QStringLiteral("Twitter Username is Empty.")};
    case RunFailure::no_archive:
        // An empty reason is left out, so no blank line follows the message.
        if (outcome.reason.isEmpty())
            return {QStringLiteral("Database File Not Found!")};
        return {QStringLiteral("Database File Not Found!"), outcome.reason};
    case RunFailure::download:
        return {QStringLiteral("Error  : Internet / Username / Limit Request!"),
                QStringLiteral("Reason: ") + outcome.reason};
    case RunFailure::no_page_file:
        return {QStringLiteral("Can't locate the Temp file?!")};
    case RunFailure::page_or_archive:
    case RunFailure::none:
        break;
    }
    // For page_or_archive and none the reason is the whole text; an empty one gives a list of one
    // empty line.
    return {outcome.reason};
}
