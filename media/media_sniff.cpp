/*
 * Names a file's type by comparing its leading bytes with known signatures; the first match wins,
 * and no match gives an empty string. A result of webvtt_type rests on the head alone, so
 * text_fault is there to go through the whole file. Neither function keeps state between calls.
 */
#include "media/media_sniff.h"

#include <QStringDecoder>

namespace {

bool starts(QByteArrayView head, QByteArrayView magic, qsizetype at = 0)
{
    // The size is checked first, so a head too short for the signature is no match rather than a
    // slice past its end.
    return head.size() >= at + magic.size() && head.sliced(at, magic.size()) == magic;
}

} // namespace

QString sniff_media_type(QByteArrayView head)
{
    if (starts(head, "\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (starts(head, "\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    if (starts(head, "GIF87a") || starts(head, "GIF89a"))
        return QStringLiteral("image/gif");
    // RIFF is a container shared by several formats; bytes 4 to 7 hold a size, so the name at byte
    // 8 decides.
    if (starts(head, "RIFF") && starts(head, "WEBP", 8))
        return QStringLiteral("image/webp");
    if (starts(head, "RIFF") && starts(head, "WAVE", 8))
        return QStringLiteral("audio/wav");
    if (starts(head, "RIFF") && starts(head, "AVI ", 8))
        return QStringLiteral("video/x-msvideo");
    if (starts(head, "BM") && head.size() >= 14)
        return QStringLiteral("image/bmp");
    // The length is given because a view made from the literal alone would end at its first NUL,
    // and an empty signature matches every head.
    if (starts(head, QByteArrayView("\x00\x00\x01\x00", 4)))
        return QStringLiteral("image/x-icon");
    if (starts(head, "ftyp", 4)) {
        // A head of fewer than 12 bytes leaves the brand empty, which matches none of the cases
        // below, not even the video/mp4 one for other brands.
        const QByteArrayView brand = head.size() >= 12 ? head.sliced(8, 4) : QByteArrayView();
        if (brand == "avif" || brand == "avis")
            return QStringLiteral("image/avif");
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
            return QStringLiteral("image/heic");
        if (brand == "M4A " || brand == "M4B ")
            return QStringLiteral("audio/mp4");
        if (brand == "qt  ")
            return QStringLiteral("video/quicktime");
        if (brand.size() == 4)
            return QStringLiteral("video/mp4");
    }
    if (starts(head, "\x1A\x45\xDF\xA3"))
        return QStringLiteral("video/webm");
    if (starts(head, "OggS"))
        return QStringLiteral("audio/ogg");
    if (starts(head, "fLaC"))
        return QStringLiteral("audio/flac");
    if (starts(head, "ID3"))
        return QStringLiteral("audio/mpeg");
    // An MPEG audio frame: eleven bits of sync, then a layer that is not "reserved".
    if (head.size() >= 4 && quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0 && (quint8(head[1]) & 0x06))
        return QStringLiteral("audio/mpeg");
    // WebVTT: "WEBVTT", then the end, a space, a tab or a line break (W3C WebVTT, the file's body).
    const qsizetype at = starts(head, "\xEF\xBB\xBF") ? 3 : 0;
    // "WEBVTTX" is refused. The size test comes before at(), which would otherwise read past a
    // head that ends right after the word.
    if (starts(head, "WEBVTT", at) && (head.size() == at + 6 || QByteArrayView(" \t\n\r").contains(head.at(at + 6))))
        return webvtt_type;
    return QString();
}

QString text_fault(QByteArrayView whole)
{
    // NUL is valid UTF-8, so the decoder below would not report it.
    if (whole.contains('\0'))
        return QStringLiteral("text with a NUL byte");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work only when the result becomes a QString, so this line must come
    // before hasError().
    const QString text = utf8(whole);
    if (utf8.hasError())
        return QStringLiteral("text that is not valid UTF-8");
    return QString();
}
