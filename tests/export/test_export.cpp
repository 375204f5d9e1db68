#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "support/raw_connection.h"
#include "support/recording_view.h"
#include "support/temp_current_folder.h"
#include "timeline-service/accounts/account_data.h"
#include "timeline-service/server/timeline_service.h"
#include "timeline/archive_run.h"
#include "timeline/page_fetch.h"
#include "timeline/run_settings.h"
#include "timeline/twitt_page.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A stored row; a null text is stored as NULL.
struct Row
{
    QString person, date, text, guid;
};

// Every sort of row an export must carry whole, in the order they are stored.
const QList<Row> fixture_rows = {
    {"amal", "Wed, 16 Dec 2026 10:00:00 +0000", "amal: He said \"hi\", then, \"left\"", "amal/statuses/1"},
    {"amal", "Thu, 17 Dec 2026 10:00:00 +0200", "amal: مرحبا بالعالم ✨😀", "https://mastodon.example/@amal/2"},
    {"amal", "Tue, 15 Dec 2026 09:30:00 +0000", "amal: line one\nline two\r\nline three", "amal/statuses/3"},
    {"bob", "yesterday", QString(), "bob/statuses/4"},
    {"bob", "Mon, 14 Dec 2026 08:00:00 +0000", "", ""},
    {"bob", "", "bob: ,", "bob/statuses/6"},
    {"amal", "2026-12-18T07:00:00Z", "amal: أَهْلاً وسهلاً <b>&amp;</b>", "amal/statuses/7"},
};

// The rows newest first, those whose date cannot be read last in the order stored: as 1-based
// positions in fixture_rows, and the ISO dates of the readable ones.
const QList<int> newest_first = {7, 2, 1, 3, 5, 4, 6};
// The languages of some rows (1-based positions in fixture_rows), in their sources' order.
const QHash<int, QStringList> fixture_languages = {{1, {"th", "en"}}, {2, {"en-GB"}}, {7, {"ar"}}};
const QHash<int, QString> iso_dates = {{1, "2026-12-16T10:00:00Z"},
                                       {2, "2026-12-17T08:00:00Z"},
                                       {3, "2026-12-15T09:30:00Z"},
                                       {5, "2026-12-14T08:00:00Z"},
                                       {7, "2026-12-18T07:00:00Z"}};

struct Result
{
    int status = -1;
    QByteArray out, err;
};

Result run_export(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(TWITTS_EXPORT_EXE), arguments);
    Result result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The records of a CSV file as Python's csv module reads them.
QJsonArray read_csv(const QString& path)
{
    QProcess python;
    python.start("python3", {QStringLiteral(DORV_SOURCE_DIR "/tests/support/read_csv.py"), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// A new archive in `dir` holding `rows`.
QString archive_of(const QTemporaryDir& dir, const QString& name, const QList<Row>& rows)
{
    const QString path = dir.filePath(name);
    create_archive(path);
    RawConnection raw(path);
    for (const Row& row : rows)
        raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)",
                 {row.person, row.date, row.text, row.guid});
    return path;
}

// A picture of 1 x 1 pixels.
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// An archive of three posts of "amal" and what they showed, its picture kept in its media folder: the
// first post two pictures, one kept and one not, and its own address; the second the kept picture
// under another address, without a type; the third nothing. `origin` is where the files came from.
QString media_archive(const QTemporaryDir& dir, const QString& origin)
{
    const QString path =
        archive_of(dir, "media.mdb",
                   {{"amal", "Wed, 16 Dec 2026 10:00:00 +0000", "amal: صور من الميناء", "amal/statuses/1"},
                    {"amal", "Tue, 15 Dec 2026 10:00:00 +0000", "amal: the same picture", "edge-g9"},
                    {"amal", "Mon, 14 Dec 2026 10:00:00 +0000", "amal: words alone", "amal/statuses/3"}});
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    RawConnection raw(path);
    const QList<QVariantList> media{{1, 0, origin + "/a.png", "image/png", "image", "الميناء عند الفجر"},
                                    {1, 1, origin + "/b.png", "image/png", "image", "not kept"},
                                    {2, 0, origin + "/c", "", "image", ""}};
    for (const QVariantList& m : media)
        raw.exec("INSERT INTO twitt_media (twitt_id, position, url, type, medium, alt) VALUES (?, ?, ?, ?, ?, ?)", m);
    raw.exec("INSERT INTO twitt_link (twitt_id, link) VALUES (1, 'https://mastodon.example/@amal/1')");
    raw.exec("INSERT INTO twitt_language (twitt_id, position, language) VALUES (1, 0, 'ar'), (2, 0, 'en'), "
             "(2, 1, 'fr')");
    raw.exec("INSERT INTO media_file (url, state, sha256, size, content_type) VALUES (?, 'kept', ?, ?, 'image/png'), "
             "(?, 'pending', NULL, NULL, NULL), (?, 'kept', ?, ?, 'image/png')",
             {origin + "/a.png", sha, png.size(), origin + "/b.png", origin + "/c", sha, png.size()});
    const QString file = media_folder(path) + "/" + media_relative_path(sha);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(png);
    return path;
}

// The page at `address` as headless Chromium leaves it after loading it, scripts run; `error` gets
// what Chromium said on standard error.
QString dumped_dom(const QString& chromium, const QString& address, QString* error)
{
    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--user-data-dir=" + profile.path(), "--dump-dom", address});
    if (!browser.waitForFinished(120000))
        browser.kill();
    *error = QString::fromUtf8(browser.readAllStandardError());
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// The address of a loopback server, as the files' addresses name it.
QString origin_address(const QTcpServer& server)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

// The file type of `path` as stat(2) sees it (links followed), or -1.
int file_type(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & S_IFMT) : -1;
}

// An archive run of `user` from the service into `file`, with "Get Duplicat data" on; its last log line
// and how many posts it stored.
QPair<QString, int> archive_from(TimelineService& service, const QString& user, const QString& file)
{
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = service.base_url();
    settings.archive_path = file;
    settings.page_path = QDir::current().filePath(QStringLiteral("temp.qelheadlines.xml"));
    RecordingView view(user);
    std::atomic<bool> cancel{false};
    archive_run(settings, view, cancel);
    return {view.logs().value(view.logs().size() - 1), int(view.logs().count(QStringLiteral("Add Twitt.")))};
}

} // namespace

// twitts-export on a real archive file, read back with a real CSV parser, JSON parser and browser.
class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void csv_read_back();
    void jsonl_read_back();
    void choosing_rows_data();
    void choosing_rows();
    void listing_and_search_agree_data();
    void listing_and_search_agree();
    void bad_input_data();
    void bad_input();
    void round_trip_through_the_service();
    void identifiers_of_other_feeds_survive_the_round_trip();
    void output_that_is_not_a_regular_file_is_written_into_data();
    void output_that_is_not_a_regular_file_is_written_into();
    void output_that_cannot_be_written_exits_1_data();
    void output_that_cannot_be_written_exits_1();
    void csv_cells_that_start_as_formulas_data();
    void csv_cells_that_start_as_formulas();
    void html_isolates_each_field_direction();
    void one_undated_post_is_one_post();
    void html_in_a_browser_data();
    void html_in_a_browser();
    void html_media_folder_opens_offline_with_every_picture();
    void html_media_copies_never_go_through_a_link_data();
    void html_media_copies_never_go_through_a_link();
    void html_media_shows_card_pictures_posters_and_captions_offline();
    void jsonl_round_trip_keeps_media();
    void html_marks_each_post_with_its_language();
    void archive_made_before_languages_exports_as_before();

private:
    QString m_archive;
    QTemporaryDir m_dir;
};

void TestExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_archive = m_dir.filePath("Twitts.mdb");
    create_archive(m_archive);
    RawConnection raw(m_archive);
    for (const Row& row : fixture_rows) {
        QVERIFY2(raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)",
                          {row.person, row.date, row.text.isNull() ? QVariant(QMetaType(QMetaType::QString)) : row.text,
                           row.guid}),
                 qPrintable(raw.last_error()));
    }
    QCOMPARE(raw.value("SELECT count(*) FROM twitt WHERE dorv_twitt IS NULL").toInt(), 1);
    for (auto it = fixture_languages.begin(); it != fixture_languages.end(); ++it) {
        for (qsizetype i = 0; i < it.value().size(); ++i)
            QVERIFY(raw.exec("INSERT INTO twitt_language (twitt_id, position, language) VALUES (?, ?, ?)",
                             {it.key(), i, it.value().at(i)}));
    }
}

void TestExport::csv_read_back()
{
    const QString csv = m_dir.filePath("all.csv");
    const Result result = run_export({"--archive", m_archive, "--format", "csv", "--bom", "-o", csv});
    QCOMPARE(result.status, 0);
    QVERIFY(result.out.isEmpty());
    const QByteArray bytes = read_all(csv);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFuser,date,link,identifier,text,media\r\n"));

    QProcess python;
    python.start("python3", {QStringLiteral(DORV_SOURCE_DIR "/tests/support/read_csv.py"), csv});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    QJsonParseError error;
    const QJsonArray records = QJsonDocument::fromJson(python.readAllStandardOutput(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);

    QCOMPARE(records.size(), newest_first.size() + 1);
    QCOMPARE(records.at(0).toArray().toVariantList(),
             (QVariantList{"user", "date", "link", "identifier", "text", "media"}));
    for (int i = 0; i < newest_first.size(); ++i) {
        const int k = newest_first.at(i);
        const Row& row = fixture_rows.at(k - 1);
        const QString link = row.guid.startsWith("https://") ? row.guid : QString();
        const QVariantList expected{row.person, iso_dates.value(k, row.date), link, row.guid, row.text, ""};
        QCOMPARE(records.at(i + 1).toArray().toVariantList(), expected);
    }
}

void TestExport::jsonl_read_back()
{
    const Result result = run_export({"--archive", m_archive, "--format", "jsonl"});
    QCOMPARE(result.status, 0);
    QVERIFY2(result.err.startsWith("twitts-export: 2 posts have a date that cannot be read") &&
                 result.err.count('\n') == 1,
             result.err.constData());
    QVERIFY(result.out.endsWith('\n'));
    const QList<QByteArray> lines = result.out.chopped(1).split('\n');
    QCOMPARE(lines.size(), newest_first.size());
    for (int i = 0; i < lines.size(); ++i) {
        const int k = newest_first.at(i);
        const Row& row = fixture_rows.at(k - 1);
        QJsonParseError error;
        const QJsonObject post = QJsonDocument::fromJson(lines.at(i), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // An identifier the service did not make goes whole into "guid", so that it is served as it stands.
        const bool foreign = !row.guid.isEmpty() && !row.guid.startsWith(row.person + "/statuses/");
        // A text that does not start with "<user>: " is served as it stands.
        const QString prefix = row.person + ": ";
        const bool as_stored = !row.text.startsWith(prefix);
        QStringList keys{"id", "text", "time"};
        if (foreign)
            keys.prepend("guid");
        if (as_stored)
            keys.prepend("as_stored");
        // Languages as the source gave them, in its order; no key for a post without.
        if (fixture_languages.contains(k)) {
            keys << "languages";
            QCOMPARE(post.value("languages").toVariant().toStringList(), fixture_languages.value(k));
        }
        keys.sort();
        QCOMPARE(post.keys(), keys);
        QCOMPARE(post.value("as_stored").toBool(), as_stored);
        if (foreign)
            QCOMPARE(post.value("guid").toString(), row.guid);
        QCOMPARE(post.value("text").toString(), row.text.startsWith(prefix) ? row.text.mid(prefix.size()) : row.text);
        QCOMPARE(post.value("time").toString(), iso_dates.value(k, row.date));
    }
    QCOMPARE(QJsonDocument::fromJson(lines.at(0)).object().value("id").toString(), QStringLiteral("7"));
    QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value("id").toString(), fixture_rows.at(1).guid);

    // One user's rows are what the service reads from an accounts folder.
    const QString file = m_dir.filePath("amal.jsonl");
    const Result one_user = run_export({"--archive", m_archive, "--format", "jsonl", "--user", "amal", "-o", file});
    QCOMPARE(one_user.status, 0);
    QCOMPARE(one_user.err, QByteArray());
    const Read<QList<TimelinePost>> read = read_jsonl(file);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    const QList<TimelinePost>& posts = read.value();
    QCOMPARE(posts.size(), 4);
    QCOMPARE(posts.at(0).text, QStringLiteral("أَهْلاً وسهلاً <b>&amp;</b>"));
    QCOMPARE(posts.at(2).time, QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
}

void TestExport::choosing_rows_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("every row") << QStringList{} << newest_first;
    QTest::newRow("one user") << QStringList{"--user", "bob"} << QList<int>{5, 4, 6};
    QTest::newRow("no such user") << QStringList{"--user", "amal'"} << QList<int>{};
    QTest::newRow("since a day") << QStringList{"--since", "2026-12-16"} << QList<int>{7, 2, 1};
    QTest::newRow("until a day, included") << QStringList{"--until", "2026-12-15"} << QList<int>{3, 5};
    QTest::newRow("between moments") << QStringList{"--since", "2026-12-16T10:00:00Z", "--until",
                                                    "2026-12-17T10:00:00+02:00"}
                                     << QList<int>{2, 1};
    QTest::newRow("since within the second of a row")
        << QStringList{"--since", "2026-12-16T10:00:00.123Z"} << QList<int>{7, 2};
    QTest::newRow("until within the second of a row")
        << QStringList{"--until", "2026-12-16T10:00:00.999Z"} << QList<int>{1, 3, 5};
    QTest::newRow("a user since") << QStringList{"--user", "amal", "--since", "2026-12-17"} << QList<int>{7, 2};
    QTest::newRow("search") << QStringList{"--search", "said \"hi\""} << QList<int>{1};
    QTest::newRow("empty search: every text") << QStringList{"--search", ""} << QList<int>{7, 2, 1, 3, 5, 6};
    QTest::newRow("search percent") << QStringList{"--search", "%"} << QList<int>{7, 2, 1, 3, 5, 6};
    QTest::newRow("exact search misses marks") << QStringList{"--search", "اهلا"} << QList<int>{};
    QTest::newRow("loose search") << QStringList{"--search", "اهلا", "--loose"} << QList<int>{7};
    QTest::newRow("search and user") << QStringList{"--search", "line", "--user", "bob"} << QList<int>{};
    QTest::newRow("a language among a post's, and its regional forms")
        << QStringList{"--language", "en"} << QList<int>{2, 1};
    QTest::newRow("a language in any case") << QStringList{"--language", "EN-gb"} << QList<int>{2};
    QTest::newRow("a post's first language") << QStringList{"--language", "th"} << QList<int>{1};
    QTest::newRow("a tag's beginning is not the tag") << QStringList{"--language", "e"} << QList<int>{};
    QTest::newRow("a language and a search") << QStringList{"--language", "ar", "--search", ""} << QList<int>{7};
    QTest::newRow("a language and a user") << QStringList{"--language", "en", "--user", "bob"} << QList<int>{};
}

void TestExport::choosing_rows()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, rows);
    const QString csv = m_dir.filePath("chosen.csv");
    const Result result = run_export(QStringList{"--archive", m_archive, "--format", "csv", "-o", csv} + arguments);
    QCOMPARE(result.status, 0);
    QProcess python;
    python.start("python3", {QStringLiteral(DORV_SOURCE_DIR "/tests/support/read_csv.py"), csv});
    QVERIFY(python.waitForFinished(60000));
    const QJsonArray records = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    QStringList found, expected;
    for (qsizetype i = 1; i < records.size(); ++i)
        found << records.at(i).toArray().at(4).toString();
    for (const int k : rows)
        expected << fixture_rows.at(k - 1).text;
    QCOMPARE(found, expected);
}

// A listing without a search text reads the rows its own way; a search that finds every row of a
// user must write the same bytes, in every format, a text that is not valid UTF-8 included.
void TestExport::listing_and_search_agree_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
    QTest::newRow("html") << "html";
}

void TestExport::listing_and_search_agree()
{
    QFETCH(QString, format);
    const QString archive = m_dir.filePath("agree.mdb");
    if (!QFile::exists(archive)) {
        QVERIFY(QFile::copy(m_archive, archive));
        RawConnection raw(archive);
        QVERIFY2(raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES ('amal', "
                          "'Fri, 18 Dec 2026 09:00:00 +0000', CAST(x'616d616c3a2061ff62c3' AS TEXT), 'amal/8')"),
                 qPrintable(raw.last_error()));
    }
    const QStringList common{"--archive", archive, "--format", format, "--user", "amal"};
    const Result listed = run_export(common);
    const Result searched = run_export(common + QStringList{"--search", "%"});
    QCOMPARE(listed.status, 0);
    QCOMPARE(searched.status, 0);
    QVERIFY(listed.out.contains("2026-12-18T07:00:00Z"));
    QCOMPARE(listed.out, searched.out);
}

void TestExport::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString missing = m_dir.filePath("missing/Twitts.mdb");
    const QString not_archive = m_dir.filePath("not-an-archive.mdb");
    {
        QFile file(not_archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("These are not the rows you are looking for.\n");
    }
    const QString empty = m_dir.filePath("empty.mdb");
    QFile(empty).open(QIODevice::WriteOnly);
    QTest::newRow("missing archive") << QStringList{"--archive", missing, "--format", "csv"} << "no archive at";
    QTest::newRow("not an archive") << QStringList{"--archive", not_archive, "--format", "csv"}
                                    << "not a SQLite database";
    QTest::newRow("empty file") << QStringList{"--archive", empty, "--format", "jsonl"} << "twitt";
    QTest::newRow("unreadable date") << QStringList{"--archive", m_archive, "--format", "csv", "--since", "16/12/2026"}
                                     << "cannot read the date \"16/12/2026\"";
    QTest::newRow("unreadable until") << QStringList{"--archive", m_archive, "--format", "csv", "--until", "soon"}
                                      << "cannot read the date \"soon\"";
    QTest::newRow("unknown format") << QStringList{"--archive", m_archive, "--format", "xlsx"}
                                    << "unknown format \"xlsx\"";
    QTest::newRow("no format") << QStringList{"--archive", m_archive} << "--format";
    QTest::newRow("unknown option") << QStringList{"--archive", m_archive, "--format", "csv", "--colour"} << "colour";
    QTest::newRow("output over the archive")
        << QStringList{"--archive", m_archive, "--format", "csv", "-o", m_archive} << "is the archive itself";
    QTest::newRow("a language that is no language tag")
        << QStringList{"--archive", m_archive, "--format", "csv", "--language", "e%"} << "not a language tag";
    QTest::newRow("loose without search")
        << QStringList{"--archive", m_archive, "--format", "csv", "--loose"} << "--loose";
}

// One line on standard error, exit status 2, and no output file left behind.
void TestExport::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString output = m_dir.filePath("refused.out");
    QFile::remove(output);
    const Result result = run_export(arguments.contains("-o") ? arguments : arguments + QStringList{"-o", output});
    QCOMPARE(result.status, 2);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.startsWith("twitts-export: ") && result.err.endsWith('\n') && result.err.count('\n') == 1,
             result.err.constData());
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    QVERIFY(!QFile::exists(output));
    QCOMPARE(QDir(m_dir.path()).entryList({"refused.out*"}, QDir::Files), QStringList{});
    QCOMPARE(RawConnection(m_archive).value("SELECT count(*) FROM twitt").toInt(), int(fixture_rows.size()));
}

// Archived from the service, exported as one user's JSON Lines, served again from an accounts
// folder and archived into an empty archive: every row comes back as it was.
void TestExport::round_trip_through_the_service()
{
    QList<TimelinePost> posts;
    const QStringList texts{"plain", "quotes \"and\", commas",      "two\nlines",         "مرحبا بالعالم 🌍", "emoji 😀✨",
                            "",      "tags <b>&amp;</b> stay text", "سطر\nآخر, \"مقتبس\""};
    const QDateTime start(QDate(2026, 11, 30), QTime(23, 59, 59), Qt::UTC);
    for (qsizetype i = 0; i < 45; ++i)
        posts << TimelinePost{QString::number(9000000000000000000LL + i), start.addSecs(i * 3671),
                              texts.at(i % texts.size()) + QStringLiteral(" #") + QString::number(i)};
    const QString user = QStringLiteral("سارة_x");

    const auto rows = [](const QString& file) {
        return archive_rows(file, "SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY id");
    };

    TempCurrentFolder folder; // the run's page file goes here
    QVERIFY(folder.is_valid());
    const QString first = folder.file_path("first.mdb");
    create_archive(first);
    {
        TimelineService service;
        service.add_account(user, posts);
        service.add_account("other", {TimelinePost{"1", start, "not this user's"}});
        QVERIFY(service.listen() != 0);
        QCOMPARE(archive_from(service, user, first).first, QStringLiteral("Compelete."));
    }
    {
        RawConnection raw(first);
        QVERIFY(raw.exec("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES "
                         "('other', 'Tue, 01 Dec 2026 00:00:00 +0000', 'other: x', 'other/statuses/1')"));
    }
    QCOMPARE(rows(first).size(), posts.size() + 1);

    QVERIFY(QDir(folder.path()).mkdir("accounts"));
    const QString file = folder.file_path("accounts/" + user + ".jsonl");
    const Result exported = run_export({"--archive", first, "--format", "jsonl", "--user", user, "-o", file});
    QCOMPARE(exported.status, 0);

    const QString second = folder.file_path("second.mdb");
    create_archive(second);
    {
        TimelineService service;
        const Read<> loaded = service.load_data_folder(folder.file_path("accounts"));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
        QCOMPARE(service.accounts(), QStringList{user});
        QVERIFY(service.listen() != 0);
        QCOMPARE(archive_from(service, user, second).first, QStringLiteral("Compelete."));
    }
    const QList<QStringList> before = rows(first).mid(0, posts.size());
    const QList<QStringList> after = rows(second);
    QCOMPARE(after.size(), posts.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        QCOMPARE(after.at(i), before.at(i));
}

// Identifiers another feed made (any RSS guid, an address, an id of the service's form under
// another user, one percent-encoded otherwise than the service would): exported as JSON Lines, served
// from an accounts folder and archived again, each comes back unchanged with its text, whether the
// text starts with "<user>: " or not, and a run into the archive they came from stores none of them a
// second time.
void TestExport::identifiers_of_other_feeds_survive_the_round_trip()
{
    const QString user = QStringLiteral("edge");
    const QStringList identifiers{"edge-g2",
                                  "https://feeds.example/p/1?x=1&y=2",
                                  "tag:example.org,2026:post/7",
                                  "other/statuses/5",
                                  "edge/statuses/%41",
                                  "edge/statuses/a b",
                                  "urn:uuid:2f1d3c7a-9b1e-4f7e-8a4c-0d2f5e6a7b8c",
                                  "edge/statuses/12"};
    // Texts as every source stores them: the data folder's "edge: …", a live account's own words,
    // one that only looks like another account's, and words that start much like the prefix.
    const QStringList texts{
        "edge: post 0", "Tom & Jerry — a live post", "other: not the prefix of edge", "edge:no space",
        "edge: ",       "مرحبا من حساب حي",          "(edge: in brackets)",           "edge: post 7"};
    QList<Row> rows;
    for (qsizetype i = 0; i < identifiers.size(); ++i)
        rows << Row{user, QStringLiteral("Wed, 16 Dec 2026 10:%1:00 +0000").arg(59 - i, 2, 10, QLatin1Char('0')),
                    texts.at(i), identifiers.at(i)};

    TempCurrentFolder folder; // the run's page file goes here
    QVERIFY(folder.is_valid());
    QTemporaryDir dir;
    const QString first = archive_of(dir, "first.mdb", rows);
    QVERIFY(QDir(folder.path()).mkdir("accounts"));
    const Result exported = run_export(
        {"--archive", first, "--format", "jsonl", "--user", user, "-o", folder.file_path("accounts/edge.jsonl")});
    QCOMPARE(exported.status, 0);

    TimelineService service;
    const Read<> loaded = service.load_data_folder(folder.file_path("accounts"));
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    QVERIFY(service.listen() != 0);

    const auto stored = [](const QString& file) {
        return archive_rows(file, "SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY "
                                  "dorv_date DESC");
    };
    const QString second = folder.file_path("second.mdb");
    create_archive(second);
    QCOMPARE(archive_from(service, user, second), qMakePair(QStringLiteral("Compelete."), int(rows.size())));
    QCOMPARE(stored(second), stored(first));

    QCOMPARE(archive_from(service, user, first), qMakePair(QStringLiteral("Compelete."), 0));
    QCOMPARE(stored(first).size(), rows.size());
}

// A FIFO or a device is written into, never replaced by a regular file; "-" and /dev/stdout are the
// standard output, a pipe here.
void TestExport::output_that_is_not_a_regular_file_is_written_into_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("FIFO") << "fifo" << 0;
    QTest::newRow("/dev/null") << "/dev/null" << 0;
    QTest::newRow("/dev/full: no room") << "/dev/full" << 1;
    QTest::newRow("- into a pipe") << "-" << 0;
    QTest::newRow("/dev/stdout into a pipe") << "/dev/stdout" << 0;
}

void TestExport::output_that_is_not_a_regular_file_is_written_into()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    const Result whole = run_export({"--archive", m_archive, "--format", "csv"});
    QCOMPARE(whole.status, 0);

    QTemporaryDir dir;
    QProcess reader;
    QString path = target;
    if (target == "fifo") {
        path = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader.start("cat", {path});
        QVERIFY(reader.waitForStarted());
    }
    if (target.startsWith("/dev/") && target != "/dev/stdout" && ::geteuid() == 0) {
        // Root may replace the system's own nodes: a faulty export run here must not take /dev/null
        // from the machine, so root's test writes into a node of the same device of its own.
        path = dir.filePath(target.mid(5));
        const dev_t device = target == "/dev/null" ? makedev(1, 3) : makedev(1, 7);
        QVERIFY2(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, device) == 0, strerror(errno));
    }
    const bool node = target == "fifo" || target == "/dev/null" || target == "/dev/full";
    const int type_before = file_type(path);
    if (node)
        QCOMPARE(type_before, target == "fifo" ? int(S_IFIFO) : int(S_IFCHR));
    const Result result = run_export({"--archive", m_archive, "--format", "csv", "-o", path});
    QCOMPARE(result.status, status);
    if (target == "fifo") {
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(reader.readAllStandardOutput(), whole.out);
    } else if (target == "-" || target == "/dev/stdout") {
        QCOMPARE(result.out, whole.out);
    }
    if (status != 0)
        QVERIFY2(result.err.startsWith("twitts-export: ") && result.err.count('\n') == 1, result.err.constData());
    else
        QCOMPARE(result.err, QByteArray());
    if (node)
        QCOMPARE(file_type(path), type_before);
    // Nothing written beside the target.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size() <= 1);
}

// A folder, a read-only folder, a path below a file: one line, exit status 1 (a write failure), and
// nothing left behind.
void TestExport::output_that_cannot_be_written_exits_1_data()
{
    QTest::addColumn<QString>("output"); // relative to a fresh folder
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
    QTest::newRow("in a read-only folder") << "read-only/posts.csv"
                                           << "posts.csv";
    QTest::newRow("below a file") << "file/posts.csv"
                                  << "posts.csv";
}

void TestExport::output_that_cannot_be_written_exits_1()
{
    QFETCH(QString, output);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(QDir(dir.path()).mkdir("read-only"));
    QVERIFY(QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::ExeOwner));
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    if (output.startsWith("read-only") && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder");

    const Result result = run_export({"--archive", m_archive, "--format", "csv", "-o", dir.filePath(output)});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith("twitts-export: cannot write ") && result.err.count('\n') == 1,
             result.err.constData());
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    QCOMPARE(QDir(dir.filePath("folder")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    QCOMPARE(QDir(dir.filePath("read-only")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    QCOMPARE(QFileInfo(dir.filePath("file")).size(), 0);
    QVERIFY(QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A cell a spreadsheet program would run as a formula gets a ' before it in CSV, unless --raw-cells;
// a NUL byte becomes U+FFFD in CSV either way. JSON Lines and the page keep the text as stored.
void TestExport::csv_cells_that_start_as_formulas_data()
{
    QTest::addColumn<QString>("text");    // as stored, after "u: "
    QTest::addColumn<QString>("neutral"); // the CSV cell by default
    QTest::addColumn<QString>("raw");     // with --raw-cells
    QTest::newRow("=") << "=HYPERLINK(\"http://x.example\",\"a\")"
                       << "'=HYPERLINK(\"http://x.example\",\"a\")"
                       << "=HYPERLINK(\"http://x.example\",\"a\")";
    QTest::newRow("+") << "+1+2"
                       << "'+1+2"
                       << "+1+2";
    QTest::newRow("-") << "-2+3"
                       << "'-2+3"
                       << "-2+3";
    QTest::newRow("@") << "@SUM(A1:A2)"
                       << "'@SUM(A1:A2)"
                       << "@SUM(A1:A2)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1"
                         << "\t=1";
    QTest::newRow("carriage return") << "\r=1"
                                     << "'\r=1"
                                     << "\r=1";
    QTest::newRow("not at the start") << "1=1, a-b @c"
                                      << "1=1, a-b @c"
                                      << "1=1, a-b @c";
    QTest::newRow("NUL byte") << QStringLiteral("a") + QChar(0) + "b"
                              << "a\uFFFDb"
                              << "a\uFFFDb";
    QTest::newRow("NUL byte first") << QChar(0) + QStringLiteral("=1") << "\uFFFD=1"
                                    << "\uFFFD=1";
}

void TestExport::csv_cells_that_start_as_formulas()
{
    QFETCH(QString, text);
    QFETCH(QString, neutral);
    QFETCH(QString, raw);
    QTemporaryDir dir;
    // The whole stored text starts as the formula: a post written by another program, without "u: ".
    const QString archive = archive_of(dir, "a.mdb", {{"=u", "Wed, 16 Dec 2026 10:00:00 +0000", text, "-1"}});
    const QList<QPair<QStringList, QStringList>> runs{
        {{}, {"'=u", "2026-12-16T10:00:00Z", "", "'-1", neutral, ""}},
        {{"--raw-cells"}, {"=u", "2026-12-16T10:00:00Z", "", "-1", raw, ""}},
    };
    for (const auto& [options, expected] : runs) {
        const QString csv = dir.filePath("out.csv");
        const Result result = run_export(QStringList{"--archive", archive, "--format", "csv", "-o", csv} + options);
        QCOMPARE(result.status, 0);
        const QJsonArray records = read_csv(csv);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(1).toArray().toVariantList(), QVariantList(expected.begin(), expected.end()));
    }
    const Result jsonl = run_export({"--archive", archive, "--format", "jsonl"});
    QCOMPARE(QJsonDocument::fromJson(jsonl.out).object().value("text").toString(), text);
    QCOMPARE(jsonl.err, QByteArray());
    const Result html = run_export({"--archive", archive, "--format", "html"});
    QVERIFY(QString::fromUtf8(html.out).contains("<p dir=\"auto\">" + text.toHtmlEscaped() + "</p>"));
    QCOMPARE(run_export({"--archive", archive, "--format", "jsonl", "--raw-cells"}).status, 2);
}

// Each field of a post's footer is isolated in its own direction, and an identifier's direction
// controls are shown percent-encoded, as a browser's address bar shows them: a link
// "https://a.example/<U+202E>gnp.exe" cannot read as ".../exe.png", a user name with U+202E cannot
// turn what follows it around. The stored text of the post itself is kept.
void TestExport::html_isolates_each_field_direction()
{
    const QString override = QString(QChar(0x202E));
    QTemporaryDir dir;
    const QString archive =
        archive_of(dir, "a.mdb",
                   {{"evil" + override, "Wed, 16 Dec 2026 10:00:00 +0000",
                     "evil" + override + ": words " + override + "x", "https://a.example/" + override + "gnp.exe"},
                    {"u", "yesterday" + override, "u: b", "id" + QString(QChar(0x2066)) + "lsx.exe"}});
    const Result result = run_export({"--archive", archive, "--format", "html"});
    QCOMPARE(result.status, 0);
    const QString page = QString::fromUtf8(result.out);
    QVERIFY2(page.contains("<footer dir=\"auto\"><bdi><time datetime=\"2026-12-16T10:00:00Z\">2026-12-16T10:00:00Z"
                           "</time></bdi> · <bdi class=\"user\">evil" +
                           override + "</bdi> · <a href=\"https://a.example/" + override +
                           "gnp.exe\"><bdi>https://a.example/%E2%80%AEgnp.exe</bdi></a></footer>"),
             qPrintable(page));
    QVERIFY(page.contains("<p dir=\"auto\">words " + override + "x</p>"));
    QVERIFY2(
        page.contains("<footer dir=\"auto\"><bdi class=\"date\">yesterday" + override +
                      "</bdi> · <bdi class=\"user\">u</bdi> · <bdi class=\"id\">id%E2%81%A6lsx.exe</bdi></footer>"),
        qPrintable(page));
}

// The count of posts whose date cannot be read reads as English for one post too.
void TestExport::one_undated_post_is_one_post()
{
    const Result result = run_export({"--archive", m_archive, "--format", "jsonl", "--user", "bob", "--search", ","});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out.count('\n'), 1);
    QVERIFY2(result.err.startsWith("twitts-export: 1 post has a date that cannot be read"), result.err.constData());
}

void TestExport::html_in_a_browser_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("no fragment") << QString() << newest_first;
    QTest::newRow("Arabic fragment") << "#q=" + QString::fromLatin1(QUrl::toPercentEncoding("مرحبا")) << QList<int>{2};
    QTest::newRow("fragment of a quote") << "#q=" + QString::fromLatin1(QUrl::toPercentEncoding("\"HI\""))
                                         << QList<int>{1};
    QTest::newRow("nothing matches") << QStringLiteral("#q=zzz") << QList<int>{};
}

// The page as Chromium renders it: each post its own block with dir="auto", its date and link, and
// a filter that starts from the address's fragment.
void TestExport::html_in_a_browser()
{
    QFETCH(QString, fragment);
    QFETCH(QList<int>, shown);
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/packages.txt)");
    const QString page = m_dir.filePath("posts.html");
    QCOMPARE(run_export({"--archive", m_archive, "--format", "html", "-o", page}).status, 0);
    const QByteArray html = read_all(page);
    // Nothing to fetch; and with scripts off (Chromium dumps no DOM then) the page is its source:
    // every post shown, no filter box.
    QVERIFY(!html.contains(" src=") && !html.contains("<link") && !html.contains("url("));
    QCOMPARE(html.count("<article dir=\"auto\""), newest_first.size());
    QVERIFY(!html.contains("hidden>") && !html.contains("hidden=") && !html.contains("<input"));

    QString error;
    const QString dom = dumped_dom(chromium, QUrl::fromLocalFile(page).toString() + fragment, &error);
    QVERIFY2(dom.contains("</html>"), qPrintable(error));

    static const QRegularExpression article("<article([^>]*)>(.*?)</article>",
                                            QRegularExpression::DotMatchesEverythingOption);
    QList<int> visible;
    int count = 0;
    for (auto it = article.globalMatch(dom); it.hasNext(); ++count) {
        const QRegularExpressionMatch match = it.next();
        QVERIFY(match.captured(1).contains("dir=\"auto\""));
        const int k = newest_first.value(count);
        if (!match.captured(1).contains("hidden"))
            visible << k;
        const Row& row = fixture_rows.at(k - 1);
        QVERIFY2(match.captured(2).contains(iso_dates.value(k, row.date).toHtmlEscaped()),
                 qPrintable(match.captured(2)));
        if (row.guid.startsWith("https://"))
            QVERIFY(match.captured(2).contains("<a href=\"" + row.guid + "\">"));
    }
    QCOMPARE(count, newest_first.size());
    QCOMPARE(visible, shown);
    QVERIFY2(
        dom.contains(
            QStringLiteral("<output id=\"count\">%1 of %2 posts</output>").arg(shown.size()).arg(newest_first.size())),
        qPrintable(dom));
}

// The page and its media folder, moved away from the archive and opened in Chromium: every picture
// the archive kept is shown from the folder (its natural width above 0, as the page's script notes
// it), one copy per content; a picture not kept is a note with its address; and nothing is asked of
// the addresses the files came from, nor of anything else: the policy lets the page load only files.
void TestExport::html_media_folder_opens_offline_with_every_picture()
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/packages.txt)");
    QTcpServer origin; // where the files came from: it must see no request
    QVERIFY(origin.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString archive = media_archive(dir, QStringLiteral("http://127.0.0.1:%1").arg(origin.serverPort()));

    const QString folder = dir.filePath("export");
    const Result result = run_export({"--archive", archive, "--format", "html", "--media", folder});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    const QString moved = dir.filePath("elsewhere");
    QVERIFY(QDir().rename(folder, moved));
    QVERIFY(QDir(media_folder(archive)).removeRecursively());
    const QByteArray html = read_all(moved + "/index.html");
    QVERIFY(html.contains("default-src 'none'; img-src 'self'; media-src 'self';"));
    QStringList copies;
    for (QDirIterator it(moved + "/media", QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        copies << it.next();
    QCOMPARE(copies.size(), 1);
    QCOMPARE(read_all(copies.first()), png);

    QString error;
    const QString dom = dumped_dom(chromium, QUrl::fromLocalFile(moved + "/index.html").toString(), &error);
    QVERIFY2(dom.contains("</html>"), qPrintable(error));
    static const QRegularExpression image("<img [^>]*>");
    QStringList images;
    for (auto it = image.globalMatch(dom); it.hasNext();)
        images << it.next().captured(0);
    QCOMPARE(images.size(), 2);
    for (const QString& img : images)
        QVERIFY2(img.contains("data-width=\"1\""), qPrintable(img));
    QVERIFY(images.at(0).contains("alt=\"الميناء عند الفجر\""));
    QVERIFY2(dom.contains("<figure class=\"missing\"><bdi>" + origin_address(origin) + "/b.png</bdi> (not kept)"),
             qPrintable(dom));
    QVERIFY(!origin.waitForNewConnection(200));
    QVERIFY(!origin.hasPendingConnections());
}

// A post as a live account's run stores it: a video, its poster, its captions, and a link card's
// picture, each kept. The page written with --media shows the poster and the card's picture from
// the copies beside it, plays the video from its copy and links the captions; no src names any
// other place, and each names a file that is there. In Chromium, when installed, both pictures draw.
void TestExport::html_media_shows_card_pictures_posters_and_captions_offline()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = archive_of(
        dir, "live.mdb", {{"gita@social.example", "Wed, 16 Dec 2026 10:00:00 +0000", "ดอกไม้ไฟ", "gita/97005"}});
    const QByteArray video = QByteArray("\0\0\0\x18"
                                        "ftypmp42",
                                        12) +
                             QByteArray(500, '\0');
    const QByteArray vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\nFireworks over the bay\n";
    // Four files: a trailing byte keeps a picture drawable and gives it its own content.
    struct File
    {
        QString url, type, medium, alt;
        QByteArray bytes;
        QString content_type;
    };
    const QList<File> files{
        {"https://files.social.example/5/original/fireworks.mp4", "video/mp4", "video", "Fireworks over the bay", video,
         "video/mp4"},
        {"https://files.social.example/5/small/fireworks.png", "image/png", "image", "", png + "p", "image/png"},
        {"https://pds.example/xrpc/com.atproto.sync.getBlob?did=did%3Aplc%3Abob&cid=bafkcapen", "text/vtt", "document",
         "Captions (en)", vtt, "text/vtt"},
        // A Bluesky card's picture: its address names no type; the kept bytes do.
        {"https://cdn.bsky.app/img/feed_thumbnail/plain/did:plc:bob/bafkthumb", "application/octet-stream", "image", "",
         png + "c", "image/png"},
    };
    RawConnection raw(archive);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const File& f = files.at(i);
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(f.bytes, QCryptographicHash::Sha256).toHex());
        QVERIFY(
            raw.exec("INSERT INTO twitt_media (twitt_id, position, url, type, medium, alt) VALUES (1, ?, ?, ?, ?, ?)",
                     {i, f.url, f.type, f.medium, f.alt}));
        QVERIFY(raw.exec("INSERT INTO media_file (url, state, sha256, size, content_type) VALUES (?, 'kept', ?, ?, ?)",
                         {f.url, sha, f.bytes.size(), f.content_type}));
        const QString path = media_folder(archive) + "/" + media_relative_path(sha);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(f.bytes);
    }

    const QString folder = dir.filePath("export");
    const Result result = run_export({"--archive", archive, "--format", "html", "--media", folder});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    const QString html = QString::fromUtf8(read_all(folder + "/index.html"));
    static const QRegularExpression source(R"RE(<(img|video|audio)\b[^>]*\bsrc="([^"]*)")RE");
    QStringList kinds;
    for (auto it = source.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString src = match.captured(2);
        kinds << match.captured(1);
        QVERIFY2(QUrl(src).isRelative() && !src.startsWith('/') && src.startsWith("media/"), qPrintable(src));
        QVERIFY2(QFileInfo(folder + "/" + QUrl::fromPercentEncoding(src.toUtf8())).isFile(), qPrintable(src));
    }
    QCOMPARE(kinds, (QStringList{"video", "img", "img"}));
    static const QRegularExpression captions_link(R"RE(<a href="media/[^"]*\.vtt"><bdi>)RE");
    static const QRegularExpression remote_source(R"RE(\bsrc="[a-z]+:)RE");
    QVERIFY2(html.contains(captions_link), qPrintable(html));
    QVERIFY(html.contains("<figcaption dir=\"auto\">Captions (en)</figcaption>"));
    QVERIFY(!html.contains(remote_source));

    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        return;
    QString error;
    const QString dom = dumped_dom(chromium, QUrl::fromLocalFile(folder + "/index.html").toString(), &error);
    QVERIFY2(dom.contains("</html>"), qPrintable(error));
    static const QRegularExpression image("<img [^>]*>");
    int drawn = 0;
    for (auto it = image.globalMatch(dom); it.hasNext();) {
        const QString img = it.next().captured(0);
        QVERIFY2(img.contains("data-width=\"1\""), qPrintable(img));
        ++drawn;
    }
    QCOMPARE(drawn, 2);
}

void TestExport::html_media_copies_never_go_through_a_link_data()
{
    QTest::addColumn<bool>("at_folder"); // the link in place of the copy's folder, else of the copy
    QTest::addColumn<int>("status");
    QTest::newRow("a link in place of a folder") << true << 1;
    QTest::newRow("a link in place of a copy") << false << 0;
}

// A link planted in the page's media folder is never written through: one in place of a folder
// on a copy's way stops the export with its name, one in place of a copy is replaced by the copy.
void TestExport::html_media_copies_never_go_through_a_link()
{
    QFETCH(bool, at_folder);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = media_archive(dir, QStringLiteral("http://127.0.0.1:9"));
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    const QString folder = dir.filePath("export");
    const QString copy = folder + "/media/" + media_relative_path(sha) + ".png";
    const QString elsewhere = dir.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(folder + "/media"));
    {
        QFile victim(elsewhere + "/victim");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("someone else's");
    }
    if (at_folder) {
        QVERIFY(QFile::link(elsewhere, folder + "/media/" + sha.left(2)));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY(QFile::link(elsewhere + "/victim", copy));
    }

    const Result result = run_export({"--archive", archive, "--format", "html", "--media", folder});
    QCOMPARE(result.status, status);
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"victim"});
    QCOMPARE(read_all(elsewhere + "/victim"), QByteArray("someone else's"));
    if (at_folder) {
        QVERIFY2(result.err.contains("a folder on its way is a link"), result.err.constData());
    } else {
        QVERIFY(!QFileInfo(copy).isSymLink());
        QCOMPARE(read_all(copy), png);
    }
}

// Exported as JSON Lines with their media, served from an accounts folder and archived into an empty
// archive: the posts come back with their addresses and every media row as it was; into the archive
// they came from, nothing is added. CSV lists the files' addresses in a column of their own.
void TestExport::jsonl_round_trip_keeps_media()
{
    TempCurrentFolder folder; // the run's page file goes here
    QVERIFY(folder.is_valid());
    QTemporaryDir dir;
    const QString origin = QStringLiteral("https://files.example");
    const QString first = media_archive(dir, origin);
    QVERIFY(QDir(folder.path()).mkdir("accounts"));
    const QString file = folder.file_path("accounts/amal.jsonl");
    const Result exported = run_export({"--archive", first, "--format", "jsonl", "--user", "amal", "-o", file});
    QCOMPARE(exported.status, 0);
    const QJsonObject post = QJsonDocument::fromJson(read_all(file).split('\n').first()).object();
    QCOMPARE(post.value("link").toString(), QStringLiteral("https://mastodon.example/@amal/1"));
    const QJsonArray media = post.value("media").toArray();
    QCOMPARE(media.size(), 2);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    QCOMPARE(media.at(0).toObject(), (QJsonObject{{"url", origin + "/a.png"},
                                                  {"type", "image/png"},
                                                  {"medium", "image"},
                                                  {"alt", "الميناء عند الفجر"},
                                                  {"sha256", sha},
                                                  {"path", media_relative_path(sha)}}));
    QCOMPARE(media.at(1).toObject().keys(), (QStringList{"alt", "medium", "type", "url"}));
    // A search reads the rows its own way, and finds the same media.
    const Result searched = run_export({"--archive", first, "--format", "jsonl", "--user", "amal", "--search", "%"});
    QCOMPARE(searched.status, 0);
    QCOMPARE(searched.out, read_all(file));

    TimelineService service;
    const Read<> loaded = service.load_data_folder(folder.file_path("accounts"));
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    QVERIFY(service.listen() != 0);
    const auto stored = [](const QString& archive) {
        return QList<QList<QStringList>>{
            archive_rows(archive, "SELECT dorv_person, dorv_date, dorv_twitt, dorv_guid FROM twitt ORDER BY dorv_guid"),
            archive_rows(archive, "SELECT t.dorv_guid, m.position, m.url, m.type, m.medium, m.alt FROM twitt_media m "
                                  "JOIN twitt t ON t.rowid = m.twitt_id ORDER BY 1, 2"),
            archive_rows(archive, "SELECT t.dorv_guid, l.link FROM twitt_link l JOIN twitt t ON t.rowid = l.twitt_id "
                                  "WHERE l.link NOT LIKE 'http://127.0.0.1:%' ORDER BY 1"),
            archive_rows(archive, "SELECT t.dorv_guid, l.position, l.language FROM twitt_language l JOIN twitt t ON "
                                  "t.rowid = l.twitt_id ORDER BY 1, 2")};
    };
    const QString second = folder.file_path("second.mdb");
    create_archive(second);
    QCOMPARE(archive_from(service, "amal", second), qMakePair(QStringLiteral("Compelete."), 3));
    QCOMPARE(stored(second), stored(first));
    QCOMPARE(stored(first).at(1).size(), 3);
    QCOMPARE(stored(first).at(3).size(), 3);

    const QList<QList<QStringList>> before = stored(first);
    QCOMPARE(archive_from(service, "amal", first), qMakePair(QStringLiteral("Compelete."), 0));
    QCOMPARE(stored(first), before);

    const QString csv = dir.filePath("media.csv");
    QCOMPARE(run_export({"--archive", first, "--format", "csv", "-o", csv}).status, 0);
    const QJsonArray records = read_csv(csv);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.at(1).toArray().at(5).toString(), origin + "/a.png\n" + origin + "/b.png");
    QCOMPARE(records.at(2).toArray().at(5).toString(), origin + "/c");
    QCOMPARE(records.at(3).toArray().at(5).toString(), QString());
}

// A browser and a screen reader pick fonts and a voice by the post's first language.
void TestExport::html_marks_each_post_with_its_language()
{
    const Result result = run_export({"--archive", m_archive, "--format", "html", "--user", "amal"});
    QCOMPARE(result.status, 0);
    const QString page = QString::fromUtf8(result.out);
    QCOMPARE(page.count("<article "), 4);
    QVERIFY2(page.contains(QStringLiteral("<article dir=\"auto\" lang=\"ar\"><p dir=\"auto\">أَهْلاً")), qPrintable(page));
    QVERIFY(page.contains("<article dir=\"auto\" lang=\"en-GB\"><p dir=\"auto\">" + QStringLiteral("مرحبا")));
    QVERIFY(page.contains("<article dir=\"auto\" lang=\"th\"><p dir=\"auto\">He said"));
    QVERIFY(page.contains("<article dir=\"auto\"><p dir=\"auto\">line one"));
}

// An archive whose media tables came before the posts' languages were kept: read as it is, its posts
// export as before, with their media, and no post is in any language; opened for writing, it gains
// the table, and twitt keeps its columns.
void TestExport::archive_made_before_languages_exports_as_before()
{
    QTemporaryDir dir;
    const QString path = media_archive(dir, QStringLiteral("https://files.example"));
    {
        RawConnection raw(path);
        QVERIFY(raw.exec("DROP TRIGGER twitt_language_rows_delete"));
        QVERIFY(raw.exec("DROP TABLE twitt_language"));
    }
    const QByteArray before = read_all(path);
    const QList<QStringList> columns = archive_rows(path, "SELECT name FROM pragma_table_info('twitt')");
    const Result result = run_export({"--archive", path, "--format", "jsonl"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray()); // nothing said of the query made for it
    const QList<QByteArray> lines = result.out.chopped(1).split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(first.keys(), (QStringList{"id", "link", "media", "text", "time"}));
    QCOMPARE(first.value("media").toArray().size(), 2);
    const Result chosen = run_export({"--archive", path, "--format", "jsonl", "--language", "ar"});
    QCOMPARE(chosen.status, 0);
    QCOMPARE(chosen.out, QByteArray());
    const Result searched = run_export({"--archive", path, "--format", "jsonl", "--language", "ar", "--search", ""});
    QCOMPARE(searched.status, 0);
    QCOMPARE(searched.out, QByteArray());
    QCOMPARE(read_all(path), before);

    {
        TwittArchive archive(path);
        archive.archive_open();
        QVERIFY(archive.add_twitt_if_new("amal", "Thu, 17 Dec 2026 10:00:00 +0000", "amal: جديد", "amal/statuses/4",
                                         {QString(), {}, {"ar"}}));
    }
    QCOMPARE(archive_rows(path, "SELECT name FROM pragma_table_info('twitt')"), columns);
    QCOMPARE(archive_rows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'twitt_language'"),
             QList<QStringList>{{"1"}});
    const Result after = run_export({"--archive", path, "--format", "jsonl", "--language", "ar"});
    QCOMPARE(after.status, 0);
    QCOMPARE(QJsonDocument::fromJson(after.out).object().value("languages").toArray(), QJsonArray{"ar"});
}

QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
