#pragma once

// Reading what a program the tests start (twitts-archive) writes, and waiting for it while the
// servers of the test's own process go on answering it.

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

// The line that names each account.
inline const QRegularExpression account_line(QStringLiteral("^== (.*) ==$"));

// The log lines of the program's standard output without their time stamps; the lines that are
// not log lines (texts) as they stand; the lines that name each account left out.
inline QStringList messages(const QByteArray& out)
{
    static const QRegularExpression stamp(QStringLiteral("^.*? : "));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!account_line.match(line).hasMatch())
            lines << QString(line).remove(stamp);
    return lines;
}

// Waits for the program while the servers of this process go on answering it.
inline bool finished(QProcess* process, int timeout_ms)
{
    return QTest::qWaitFor([process] { return process->state() == QProcess::NotRunning; }, timeout_ms);
}
