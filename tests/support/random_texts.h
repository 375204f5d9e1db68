#pragma once

#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <random>

// What the search tests draw their rows and patterns with: a seeded generator, so every run
// tries the same cases.
using Rng = std::mt19937;

inline int below(Rng& rng, int n)
{
    return int(rng() % std::uint32_t(n));
}

// Picks mostly from the first entries of a list, so that some entries are common and others rare.
inline QString pick(Rng& rng, const QStringList& list)
{
    const int a = below(rng, int(list.size()));
    const int b = below(rng, int(list.size()));
    return list.at(below(rng, 3) == 0 ? qMax(a, b) : qMin(a, b));
}

// The first column of every row of `query`, sorted, to compare results that come in no order.
inline QStringList texts(QSqlQuery& query)
{
    QStringList found;
    while (query.next())
        found << query.value(0).toString();
    std::sort(found.begin(), found.end());
    return found;
}
