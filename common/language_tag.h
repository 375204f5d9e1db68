#pragma once

#include <QChar>
#include <QStringView>

// Whether `tag` reads as a language tag (BCP 47: subtags of 1 to 8 letters or digits joined by
// hyphens, "th", "en-US", "zh-Hant-TW"), and is short enough to be one: what a post's language is
// stored as, and what an export may be asked to choose posts by. The page reader keeps no other
// text as a language, so a stored tag is safe in an HTML attribute and in a LIKE pattern.
inline bool is_language_tag(QStringView tag)
{
    constexpr qsizetype longest = 35;
    if (tag.isEmpty() || tag.size() > longest)
        return false;
    qsizetype subtag = 0;
    for (const QChar c : tag) {
        if (c == QLatin1Char('-')) {
            if (subtag == 0)
                return false;
            subtag = 0;
            continue;
        }
        const bool alnum = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!alnum || ++subtag > 8)
            return false;
    }
    return subtag > 0;
}

// Whether a post in `language` is one in `wanted`: the same tag whatever the case, or a more
// precise one of it ("en-GB" for "en"), as RFC 4647's basic filtering matches them.
inline bool language_matches(QStringView language, QStringView wanted)
{
    if (language.size() < wanted.size() || language.left(wanted.size()).compare(wanted, Qt::CaseInsensitive) != 0)
        return false;
    return language.size() == wanted.size() || language.at(wanted.size()) == QLatin1Char('-');
}
