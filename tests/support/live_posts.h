#pragma once

// Accounts for the live-source doubles, each post with the item the tool should store for it,
// written out by hand so that tests compare against what a reader expects, not against the code.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QString>

struct LivePost
{
    QJsonObject upstream; // a Mastodon status or a Bluesky feed entry
    bool kept = true;     // false: a boost or repost, left out
    QString guid;
    QString date; // pubDate as stored
    QString text; // description as the tool shows it
    // What the page's item says besides: whose words (dc:creator), the post it answers
    // (thr:in-reply-to's ref) and its languages (dc:language each); empty when it says none.
    QString author = {};
    QString reply_to = {};
    QStringList languages = {};
    // The addresses of the files the item offers to keep, in the page's order; checked where set.
    QStringList files = {};
};

QString c_rfc822(const QDateTime& time);

inline const QString mastodon_host = QStringLiteral("social.example");

// Post k of alice@social.example: boosts every 10th, links, Arabic, replies with entities, a
// content warning, one post without a url, and ids that cross from 5 to 6 digits.
LivePost mastodon_post(int k);

// Post k as the account's own (no boost, a web address), so that a walk keeps every one: the
// benches' accounts, whose count is then the posts served.
QJsonObject mastodon_own_status(int k);

inline const QString bluesky_did = QStringLiteral("did:plc:ewvi7nxzyoun6zhxrhs64oiz");
inline const QString bluesky_handle = QStringLiteral("alice.bsky.social");

QJsonObject bluesky_link_facet(const QString& before, const QString& shown, const QString& uri);

// Post k of alice.bsky.social: reposts every 9th, links shortened in Arabic text with emoji around
// them, a mention facet that stays as it is, and times written in UTC and with an offset.
LivePost bluesky_post(int k);

// A pinned copy of a post, as getAuthorFeed puts it first.
QJsonObject pinned(const LivePost& post);
