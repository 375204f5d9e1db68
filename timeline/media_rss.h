#pragma once

#include "archive/twitt_media.h"

#include <QList>

class BoundedXmlReader;

// The files of an RSS item, from RSS 2.0's <enclosure> and from Media RSS (media:content, also
// inside media:group), one per address in document order.

// Reads the element at hand into `media` when it names a file of the item (an enclosure, a
// media:content, a media:group); false when it is none of them, and nothing is read.
bool read_item_media(BoundedXmlReader& xml, QList<MediaRef>& media);
