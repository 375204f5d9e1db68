#pragma once

#include <QByteArrayView>
#include <QString>

// What the bytes of a file are, from their first bytes: "image/png", "video/mp4", "audio/ogg" ...,
// the captions of a video (webvtt_type), or empty when they are nothing this tool keeps. A server's
// Content-Type is never trusted: an HTML error page sent with 200 and "image/jpeg" is still HTML.
QString sniff_media_type(QByteArrayView head);

// The one text this tool keeps: a WebVTT file, the captions of a video ("WEBVTT" first, after an
// optional byte order mark). Its head is not all: the whole file is kept only when text_fault finds
// nothing wrong with it, and only up to a cap of its own (MediaLimits::max_text_bytes).
inline const QString webvtt_type = QStringLiteral("text/vtt");

// What is wrong with a whole text file: not valid UTF-8, or a NUL byte in it; empty: nothing.
QString text_fault(QByteArrayView whole);
