#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Writes `data` to `path`, making its folders.
inline void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A data folder of accounts as a user fills one: the data export of the account "myname" as it comes
// (two posts, escapes, Arabic), an unpacked export "unpacked" in two parts (the second in the older
// shape, with a numeric id), the account "other" of one post per line (two posts, one with a blank
// line after it; `head` goes before them, a byte order mark say, and `more_lines` after them), and
// files that are no account.
inline void write_account_folder(const QString& folder, const QByteArray& head = QByteArray(),
                                 const QByteArray& more_lines = QByteArray())
{
    const QDir data(folder);
    write_file(data.filePath(QStringLiteral("myname/tweets.js")), R"(window.YTD.tweets.part0 = [ {
  "tweet" : { "id_str" : "1050118621198921728", "created_at" : "Wed Oct 10 20:19:24 +0000 2018",
              "full_text" : "Tom &amp; Jerry &lt;3" }
}, {
  "tweet" : { "id_str" : "1050118621198921729", "created_at" : "Thu Oct 11 07:00:00 +0000 2018",
              "full_text" : "مرحبا" }
} ];)");
    write_file(
        data.filePath(QStringLiteral("unpacked/data/tweets.js")),
        R"(window.YTD.tweets.part0 = [ { "tweet" : { "id_str" : "1", "created_at" : "Mon Jan 01 10:00:00 +0000 2018", "full_text" : "one" } } ])");
    write_file(
        data.filePath(QStringLiteral("unpacked/data/tweets-part1.js")),
        R"(window.YTD.tweets.part1 = [ { "id" : 2, "created_at" : "Tue Jan 02 10:00:00 +0000 2018", "text" : "two" } ])");
    write_file(data.filePath(QStringLiteral("other.jsonl")),
               head +
                   "{\"id\": \"7\", \"time\": \"2024-03-01T09:15:00Z\", \"text\": \"seven\"}\n\n"
                   "{\"id\": 8, \"time\": \"2024-03-01T10:15:00+02:00\", \"text\": \"eight\"}\n" +
                   more_lines);
    write_file(data.filePath(QStringLiteral("README.txt")), "not an account");
    write_file(data.filePath(QStringLiteral("empty/notes.js")), "nothing");
}
