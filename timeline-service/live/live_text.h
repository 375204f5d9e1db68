#pragma once

#include "common/field_bound.h"
#include "timeline-service/feed/rss_page.h"
#include "timeline-service/live/live_item.h"

#include <QString>
#include <QStringList>

// A post longer than the tool takes in one field (max_field_chars: it refuses a whole page that holds
// a longer one) is cut to it here, with `live_cut_marker` at the end.
inline const QString live_cut_marker = QStringLiteral("\n✂ … [cut: the whole post is at its address]");

// What follows a post's text, one plain line each, in a form that reads the same in Arabic and in
// Latin script: a symbol for what it is, then the words, then the address.
//   🖼 alt text — https://…   (🎞 a video, 🔊 a sound, 📎 another file; no alt text: no dash)
//   🔗 card title — https://…   (and the card's description on a line of its own)
//   ○ a poll's option — 17 votes
//   📊 23 votes · closes 2026-12-20 10:00 UTC   (the poll's total, voters and end)
//   > a quoted post's lines: its author, its text, its address
// and before it, each on a line of its own, what a reader sees before the words:
//   🔁 @bob@example.social:   whose words a boost or repost carries
//   ↩ https://…               the post it replies to
//   ⚠ warning                 its content warning
QString media_line(const LiveMedia& media);
// The card's lines: its title and address, and its description. A card whose address is in the
// post's words already (`text`) and which has no title and no description adds nothing.
QString card_lines(const QString& title, const QString& description, const QString& url, const QString& text = {});
QString card_line(const QString& title, const QString& url);
// An option and its votes; `votes` -1 while the results are not published.
QString poll_line(const QString& option, qint64 votes = -1);
// The poll's total votes, the people who voted where it is known (-1: not), and when it closes or
// closed (`ends` invalid: it never does).
QString poll_summary_line(qint64 votes, qint64 voters, const QDateTime& ends, bool ended);

// Whether the words over a link show its address (all of it, or shortened the way clients shorten
// one: without its scheme or "www.", its path cut and ended in an ellipsis), so that the address
// need not follow them.
bool words_show_address(const QString& words, const QString& address);
QString quoted_lines(const QString& author, const QString& text, const QString& address);
// Those of the three that apply, in that order; empty when none does.
QString lead_lines(const QString& reposted_author, const QString& reply_address, const QString& warning);

// Whether `text` already holds the link `url` (also without the slash it ends in), so that a card
// need not repeat it.
bool holds_address(const QString& text, const QString& url);

// Every line of `text` marked as quoted.
QString quote_marked(const QString& text);

// The parts of a post joined one block after another, empty blocks left out, and cut to the bound.
QString post_text(const QStringList& blocks);

// `text` as it may go into a page: unchanged within the bound, else cut (never inside a character)
// so that it ends in the marker and fits. `cut`: the text is known to be a part of a longer one, so
// it ends in the marker in any case.
QString fit_text(const QString& text, bool cut = false);

// The enclosures of a page's item for the files of a post.
QList<RssMedia> rss_media(const QList<LiveMedia>& media);

// A post as its page's item: its files, whose words they are, what it answers, its language.
RssItem live_rss_item(const LiveItem& item, bool guid_is_link);
