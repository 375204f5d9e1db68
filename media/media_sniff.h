#pragma once

#include <QByteArrayView>
#include <QString>

// What the bytes of a file are, from their first bytes: "image/png", "video/mp4", "audio/ogg" ...,
// or empty when they are no image, video or sound this tool keeps. A server's Content-Type is never
// trusted: an HTML error page sent with 200 and "image/jpeg" is still HTML.
QString sniff_media_type(QByteArrayView head);
