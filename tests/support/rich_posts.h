#pragma once

// Posts whose readers see more than words: images with alt text, a link card, a quoted post, a
// poll, HTML with lists, quotes and preformatted text. Each with the text the tool should store,
// written out by hand.

#include "support/live_posts.h"

#include <QJsonArray>
#include <QJsonObject>

inline const QString rich_mastodon_user = QStringLiteral("carol");

// How the service ends a text it cut to the tool's bound of 65,536 characters.
inline const QString cut_marker = QStringLiteral("\n✂ … [cut: the whole post is at its address]");

QString cut_to_bound(const QString& text);

QJsonObject rich_status(int k, const QString& content);

QJsonObject mastodon_attachment(const QString& type, const QString& url, const QJsonValue& alt);

LivePost rich_post(const QJsonObject& status, const QString& text);

// carol@social.example, newest first.
QList<LivePost> rich_mastodon_posts();

inline const QString rich_bluesky_handle = QStringLiteral("dana.bsky.social");
inline const QString rich_bluesky_did = QStringLiteral("did:plc:dana");

LivePost rich_skeet(int k, const QString& text, const QJsonArray& facets, const QJsonValue& embed,
                    const QString& expected);

QJsonObject bluesky_images_view(const QJsonArray& images);

QJsonObject bluesky_image(const QString& cid, const QString& alt);

// dana.bsky.social, newest first.
QList<LivePost> rich_bluesky_posts();

// What a reader needs to know besides the words: whose words a boost carries, a content warning,
// the post a reply answers, a file still being processed, the post's language, and the versions
// of an edited post. erin@social.example, in the order the service serves them: newest first,
// then the versions of its edited post, which a call of their own brings.
inline const QString context_mastodon_user = QStringLiteral("erin");
inline const QString context_mastodon_id = QStringLiteral("400");

QJsonObject context_status(int k, const QString& content);

// The edited post's versions, oldest first, as GET /api/v1/statuses/<id>/history gives them.
QJsonArray context_mastodon_history();

QList<LivePost> context_mastodon_posts();

// The statuses of erin@social.example as the server lists them, newest first.
QJsonArray context_mastodon_statuses();

// fay.bsky.social: galleries in each place a post shows one (its own, beside a quote, inside a
// quoted post), a video, a starter pack, a list and a labeler shown in a post, a reply, a
// self-labelled post, a repost and the posts' languages.
inline const QString context_bluesky_handle = QStringLiteral("fay.bsky.social");
inline const QString context_bluesky_did = QStringLiteral("did:plc:fay");

QJsonObject bluesky_blob(const QString& cid, const QString& mime);

// A gallery of `count` pictures of `did`: its record form and its view, the CDN's address without
// a format (as since March 2026), and the address of each picture as the view gives it.
struct BlueskyGallery
{
    QJsonObject record;
    QJsonObject view;
    QStringList addresses;
    QStringList cids;
};

BlueskyGallery bluesky_gallery(const QString& did, const QString& name, int count);

// The lines of a gallery's pictures, as the text shows them.
QString gallery_lines(const BlueskyGallery& gallery, const QString& mark = QString());

LivePost context_skeet(int k, QJsonObject record, const QJsonValue& embed, const QString& expected);

QList<LivePost> context_bluesky_posts();

// What the originals of fay's own files are, on the server `pds`: each picture and the video of
// her posts as uploaded, in the order of her posts' files; others' files (the quoted gallery) have none.
QStringList context_bluesky_originals(const QString& pds);
