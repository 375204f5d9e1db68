#pragma once

#include "timeline-service/feed/iso_time.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A file attached to a post: an image, a video, a sound, or a video's captions (WebVTT).
struct LiveMedia
{
    enum Kind
    {
        Image,
        Video,
        Audio,
        Other,
        Captions,
    } kind = Other;
    QString url;  // the file a reader's browser shows (for Bluesky the CDN's copy, or a video's playlist)
    QString alt;  // what the author wrote for those who cannot see or hear it
    QString mime; // of `original` when there is one, else of `url`; empty when the source does not say
    // The file as it was uploaded, where the source keeps it apart from the copy it shows (Bluesky's
    // blob on the account's server); empty when `url` is the file itself.
    QString original = {};
    // The language of the file's words (a BCP 47 tag) where the source says it: a video's captions.
    QString language = {};
};

// One post of a live account, as it goes into a page.
struct LiveItem
{
    QString guid;
    QDateTime time; // invalid when the source gave none that reads
    QString text;
    QString link;
    // Here for the page's enclosures; each also written into the text, but for the files of what a
    // line names already (a video's poster and captions, a link card's picture).
    QList<LiveMedia> media = {};
    // Whose words these are when they are not the account's own (a boost or a repost): "@bob@host".
    QString author = {};
    // The post this one answers: its identifier as its own item would carry it, and its web address.
    QString reply_to = {};
    QString reply_to_link = {};
    // BCP 47 tags as the source says them, in its order (Mastodon gives one, Bluesky up to three);
    // empty when it says none.
    QStringList languages = {};
};
