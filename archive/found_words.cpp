/*
 * Replays a search's LIKE pattern in memory to find which stretches of a text it matched. The
 * pattern is cut into runs, each run is tried along the text, and the hits of all runs are sorted
 * and joined. An exact search scans the text itself; a loose one scans its loose form and maps
 * each hit back through the trace.
 */
#include "archive/found_words.h"

#include "archive/loose_form.h"
#include "archive/search_plan.h"

#include <QStringView>

#include <algorithm>

namespace {

struct PatternUnit
{
    char16_t c = 0;
    bool any = false; // '_': any one character
};
using Run = QList<PatternUnit>;

// The runs of a LIKE pattern between its '%' wildcards, read as LIKE reads it: up to a NUL, with
// '\' escaping the next character when the pattern is a loose one.
QList<Run> pattern_runs(const archive_detail::SearchPattern& pattern)
{
    QList<Run> runs(1);
    const QString& like = pattern.like;
    for (qsizetype i = 0; i < like.size() && like.at(i) != QChar(u'\0'); ++i) {
        const char16_t c = like.at(i).unicode();
        // The loose pattern 'a\%b%c' gives the runs 'a%b' and 'c', the escaped '%' being a plain
        // character. In an exact pattern, and at the very end of a loose one, '\' stands for
        // itself.
        if (pattern.loose && c == u'\\' && i + 1 < like.size())
            runs.last().append({like.at(++i).unicode(), false});
        else if (c == u'%')
            runs.append(Run());
        else
            runs.last().append({c, c == u'_'});
    }
    // all_of is true for an empty run too, so the empty runs around a leading, trailing or doubled
    // '%' go as well: '%ab%' leaves only 'ab'.
    runs.removeIf([](const Run& run) {
        return std::all_of(run.begin(), run.end(), [](const PatternUnit& unit) { return unit.any; });
    });
    return runs;
}

char16_t ascii_lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool pair_at(QStringView text, qsizetype at)
{
    // `at` must lie inside the text, as it is read without a check.
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
}

// Where `run` ends when it matches `text` from `at`; -1 when it does not. '_' takes one code point,
// as SQLite counts characters.
qsizetype match_end(QStringView text, qsizetype at, const Run& run, bool ascii_case)
{
    qsizetype i = at;
    for (const PatternUnit& unit : run) {
        if (i >= text.size())
            return -1;
        if (unit.any) {
            i += pair_at(text, i) ? 2 : 1;
            continue;
        }
        const char16_t have = text[i].unicode();
        if (ascii_case ? ascii_lower(have) != ascii_lower(unit.c) : have != unit.c)
            return -1;
        ++i;
    }
    return i;
}

QList<FoundRange> run_matches(QStringView text, const Run& run, bool ascii_case)
{
    QList<FoundRange> found;
    for (qsizetype at = 0; at < text.size();) {
        // Never from the middle of a character.
        if (at > 0 && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) {
            ++at;
            continue;
        }
        const qsizetype end = match_end(text, at, run, ascii_case);
        if (end > at) {
            // Going on from the end keeps the hits of one run apart: 'aa' in 'aaa' gives [0, 2)
            // and nothing more.
            found.append({at, end});
            at = end;
        } else {
            ++at;
        }
    }
    return found;
}

QList<FoundRange> merged(QList<FoundRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const FoundRange& a, const FoundRange& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    QList<FoundRange> out;
    for (const FoundRange& range : std::as_const(ranges)) {
        // With the ranges sorted by start, only the last one kept can meet the next. Ranges that
        // merely touch are joined too: [0, 3), [2, 5) and [5, 6) become [0, 6).
        if (!out.isEmpty() && range.start <= out.last().end)
            out.last().end = std::max(out.last().end, range.end);
        else
            out.append(range);
    }
    return out;
}

} // namespace

QList<FoundRange> found_words(const QString& text, const QString& search, SearchMatch match)
{
    const bool loose = match == SearchMatch::Loose;
    const QList<Run> runs =
        pattern_runs(loose ? archive_detail::loose_pattern(search) : archive_detail::exact_pattern(search));
    if (runs.isEmpty() || text.isEmpty())
        return {};
    QList<FoundRange> found;
    if (!loose) {
        for (const Run& run : runs)
            found += run_matches(text, run, true);
        return merged(found);
    }
    const TracedLooseForm traced = traced_loose_form(text);
    for (const Run& run : runs) {
        for (const FoundRange& range : run_matches(traced.loose, run, false)) {
            // The hit counts in units of the loose form, which need not line up with those of the
            // text, so it is translated before merging.
            const auto [start, end] = traced.text_range(range.start, range.end);
            found.append({start, end});
        }
    }
    return merged(found);
}
