#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Text from outside (account names, file names, upstream error words) as it may be written to a
// terminal or a journal: a control character in it must neither forge a line nor drive the terminal
// (retitle it, clear it), and no invisible format mark may reorder what follows it.
inline QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // C0 and C1 controls (ESC, BEL, CR, CSI...) and invisible format marks that reorder text.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}

// How every program of the tool writes to standard error: "<program>: <message>" and a line break,
// control characters replaced, written at once (a journal or a pipe gets each line as it happens).
inline void write_error_line(const char* program, const QString& message)
{
    const QByteArray line = QByteArray(program) + ": " + printable(message).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
