#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Where a page lies in the whole timeline, as the OpenSearch 1.1 elements of its channel say it to
// any feed reader; -1 where it is not known, and then the element is left out.
struct RssPaging
{
    qint64 total_results = -1; // posts of the account
    qint64 items_per_page = -1;
    qint64 start_index = -1; // of the page's first item, from 1
    // A walk that serves posts the service fetched on an earlier walk says how many, and the page
    // from which it goes on at the source's pace (elements of the service's own namespace).
    qint64 fetched_results = -1;
    qint64 resume_page = -1;
};

struct RssChannel
{
    QString title;
    QString link;
    QString description;
    // The old feed said en-us; a channel whose language is not known says none (empty).
    QString language = QStringLiteral("en-us");
    RssPaging paging = {};
};

// A file attached to an item: the first becomes its <enclosure>, each one a media:content element.
struct RssMedia
{
    QString url;
    QString type;        // MIME type
    QString medium;      // image, video, audio, or empty
    QString description; // the alt text
    // Another copy of the same file, the one a browser shows (re-encoded, or a video's playlist):
    // then both go into one media:group, `url` first and the default. Empty: `url` alone.
    QString shown = {};
    QString shown_type = {}; // empty when not known
    QString language = {};   // of the file's words (Media RSS's lang), empty when not known
};

// The post an item answers (RFC 4685's thr:in-reply-to): `ref` is the parent's identifier, `href`
// its web address.
struct RssReplyTo
{
    QString ref;
    QString href;
};

struct RssItem
{
    QString text;   // title and description
    QDateTime time; // invalid: an empty pubDate
    QString guid;
    bool guid_is_link = false;
    QString link;
    QList<RssMedia> media = {};
    QString author = {};        // dc:creator, when the words are not the channel's own
    RssReplyTo reply_to = {};   // empty ref: not a reply
    QStringList languages = {}; // dc:language of the item, one element each, in order; empty when not known
};

// RFC 822 in UTC as the old feed wrote it, with English names whatever the locale:
// "Sun, 08 Dec 2019 03:48:33 +0000".
QString rfc822(const QDateTime& time);

// Characters XML 1.0 cannot carry at all are left out of a page, which must stay well-formed.
QString xml_safe(const QString& text);

// One RSS 2.0 page in the old feed's shape. `markup_item` is the index of an item whose description
// gets an element inside it (a broken page on purpose); -1 for none.
QByteArray rss_page(const RssChannel& channel, const QList<RssItem>& items, qsizetype markup_item = -1);

// The same page in parts, for a page sent while its items are still being fetched:
// rss_head(c) + rss_item(i1) + ... + rss_tail() is rss_page(c, {i1, ...}) byte for byte.
QByteArray rss_head(const RssChannel& channel);
QByteArray rss_item(const RssItem& item);
QByteArray rss_tail();
