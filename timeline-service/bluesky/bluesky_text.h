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
// its text with links, one line for each image or video with its alt text, the link card when its
// address is not in the text, and a quoted post as quoted lines (its author, text and address; only
// its address when it cannot be shown). Cut to the bound the tool takes. The attached files also go
// to `media`.
QString bluesky_post_text(const QJsonObject& post, QList<LiveMedia>* media);

// The same for a raw post record of the repository of `did` (com.atproto.repo.listRecords' "value"):
// files come as blob references, a quoted post only as its address.
QString bluesky_record_text(const QJsonObject& record, const QString& did, QList<LiveMedia>* media);

// https://bsky.app/profile/<did>/post/<rkey> for at://<did>/app.bsky.feed.post/<rkey> (also feeds and
// lists); any other address as it is.
QString bluesky_web_address(const QString& at_uri);
