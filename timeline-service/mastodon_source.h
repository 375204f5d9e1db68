#pragma once

#include "live_item.h"

#include <QByteArray>
#include <QString>

// One answer of GET /api/v1/accounts/<id>/statuses, newest first. Boosts are left out unless
// `reposts`; a content warning goes first on a line of its own. `last_id` is the id of the answer's
// last status (boost or not), where the next call goes on from. False when it is not a JSON array
// of statuses; `error` says what was wrong.
bool read_mastodon_statuses(const QByteArray& body, bool reposts, QList<LiveItem>* items, QString* last_id,
                            QString* error);

// The max_id of the Link header's rel="next" address; empty when there is none.
QString mastodon_next_max_id(const QByteArray& link_header);
