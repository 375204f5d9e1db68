#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QHostAddress;

// The bounds of one file's download.
struct MediaLimits
{
    // A larger file is refused and nothing of it kept. The services' own upload limits fit under it:
    // Bluesky's videos (300 MB since August 2026) and Mastodon's (99 MB).
    qint64 max_bytes = qint64(300) << 20;
    // A text file (a video's captions) is refused past this: Bluesky's own bound for captions
    // (app.bsky.embed.video#caption, 20,000 bytes).
    qint64 max_text_bytes = 20000;
    int stall_ms = 30000;             // no byte for this long ends the try
    int deadline_ms = 10 * 60 * 1000; // the whole file, redirects included
    bool allow_private = false;       // also loopback and private addresses (media a user hosts at home)
    int max_redirects = 5;
    // Why an address may not be connected to, or empty when it may; unset: the public-address rule
    // (non_public_reason). Tests set one that takes a loopback address for a public one, so that a
    // redirect from a "public" first hop to a private one can be tried on loopback.
    std::function<QString(const QHostAddress&)> address_rule = {};
};

// How the files of posts are kept: a RunSettings part, made once when a program starts.
struct MediaSettings
{
    // Whether files are fetched at all; when not (a program's own tests, twitts-archive --no-media)
    // the posts' media are still noted, pending.
    bool keep = false;
    MediaLimits limits;
    int max_at_once = 4;    // downloads at the same time, in all
    int max_per_host = 2;   // ... and to one host
    int host_pace_ms = 100; // least time between two requests to one host
};

// What the window and twitts-archive use: files kept, unless the environment says DORV_NO_MEDIA=1;
// DORV_ALLOW_PRIVATE_MEDIA=1 lifts the public-address rule; DORV_MEDIA_MAX_BYTES sets the size cap.
MediaSettings media_settings_from_environment();
