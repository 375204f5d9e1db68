#pragma once

#include "timeline-service/live/live_item.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

// The most characters of a status's HTML that are read; the rest of a longer one is left out and
// its text ends in the cut marker. Twice what a text of the tool's bound needs with its markup; the
// parser takes up to about 2 µs a character of hostile HTML, so one post costs at most a quarter
// of a second of the service's time.
constexpr qsizetype mastodon_html_bound = 128 * 1024;

// Mastodon's sanitised status HTML, and the HTML other servers send through it, as the text a
// reader sees: paragraphs, <br>, headings and list items on lines of their own, list items marked
// ("• ", or "1. " in a numbered list), block-quoted lines marked "> ", <pre> as it is, entities
// decoded, and the hidden parts of links kept so every link stays whole. With `drop_quote_inline`
// the "RE: …" paragraph that stands in for a quoted post is left out (the quote is shown instead).
// A link to an account of `mentions` (its profile address -> "@user@server") is written as that
// name; a link whose words do not show its address is written "words (address)".
QString mastodon_text(const QString& html, bool drop_quote_inline = false,
                      const QHash<QString, QString>& mentions = {});

// The whole text of a status as a reader sees it: the post it replies to ("↩ address") and its
// content warning ("⚠ words", "⚠ Sensitive content" for a sensitive post without words) first, each
// on a line of its own, its text, its poll's options with their votes and the poll's total and end,
// one line for each attached file (one still being processed keeps its alt text and its preview),
// its link card's title and description, and the post it quotes as quoted lines. Cut to the bound
// the tool takes. The attached files, a video's poster, the card's picture and the quoted post's
// files also go to `media`. `server` ("https://host") is the
// server that answered, whose ids the status carries; empty: the status's own.
QString mastodon_status_text(const QJsonObject& status, QList<LiveMedia>* media, const QString& server = QString());

// "@bob@other.example" for an account: a local account's acct has no domain, its profile's address does.
QString mastodon_author(const QJsonObject& account);

// "https://host" of the server a status was read from (its uri's); empty when it has none.
QString mastodon_server_of(const QJsonObject& status);

// The web address, on `server`, of the post a status replies to; empty when it replies to none.
// Its author's acct comes from the status's own account (a thread) or from its mentions; unknown,
// the address is the API's.
QString mastodon_parent_address(const QJsonObject& status, const QString& server = QString());
