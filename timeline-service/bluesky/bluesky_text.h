#pragma once

#include "timeline-service/live/live_item.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A post's text with its links written out in full. Each link facet's byte range (UTF-8 bytes of
// `text`) that shows a shortened form of the facet's uri ("example.org/long…") becomes the uri;
// one over other words keeps the words and gets the uri after them in parentheses. Facets that
// overlap, reach outside the text or cut a character are left out; the text is never cut.
QString bluesky_text(const QString& text, const QJsonArray& facets);

// The whole text of a post as a reader sees it, from its hydrated view (a feed entry's "post"):
// the post it replies to ("↩ address") and its content warning (its self-labels, "⚠ words") first,
// its text with links, one line for each image (also of a gallery) or video with its alt text, the
// link card when its address is not in the text, and a quoted post as quoted lines (its author,
// text and address; only its address when it cannot be shown), or a feed, list, starter pack or
// labeler by its name and web address. Cut to the bound the tool takes. The attached files also go
// to `media`, typed from their blobs; those of the account `account` (its DID) also with their
// originals on its server `pds` (an address that starts with "/" while `pds` is not known, for
// `bluesky_place_originals`), and so are the videos of any author, whose server the walk finds.
QString bluesky_post_text(const QJsonObject& post, QList<LiveMedia>* media, const QString& account = QString(),
                          const QString& pds = QString());

// The same for a raw post record of the repository of `did` (com.atproto.repo.listRecords' "value"):
// files come as blob references, a quoted post only as its address.
QString bluesky_record_text(const QJsonObject& record, const QString& did, QList<LiveMedia>* media,
                            const QString& pds = QString());

// The content warning of a post record's self-labels and of the labels its view carries from
// labelers (`labels`, those whose source is not `author`), in the words of Bluesky's app; empty: none.
QString bluesky_warning(const QJsonObject& record, const QJsonArray& labels = {}, const QString& author = {});
// The at:// address of the post a record replies to; empty when it replies to none.
QString bluesky_parent(const QJsonObject& record);
// The record's languages in its order (`langs`, at most three); empty when it gives none.
QStringList bluesky_languages(const QJsonObject& record);

// Where the server `pds` gives the file `cid` of `did` as it was uploaded (com.atproto.sync.getBlob).
QString bluesky_blob_address(const QString& pds, const QString& did, const QString& cid);
// Puts the server of `did` (the account's, or another author's) in front of the originals of its
// files read before it was known; without one (empty `pds`), those files keep only the copies shown.
void bluesky_place_originals(QList<LiveItem>* items, const QString& did, const QString& pds);
// The DID of the first original whose server is not known yet; empty when there is none.
QString bluesky_unplaced_did(const QList<LiveItem>& items);

// https://bsky.app/profile/<did>/post/<rkey> for at://<did>/app.bsky.feed.post/<rkey> (also feeds,
// lists, starter packs and labelers); any other address as it is.
QString bluesky_web_address(const QString& at_uri);
