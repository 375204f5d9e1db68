// bench_search: how search_twitts compares with the plain LIKE scan on an archive of a million
// tweet-like rows, and the loose search with the scan that makes every row's loose form. Usage: bench_search [cache
// folder]; the folder may also come from DORV_BENCH_DIR and defaults to /tmp/dorv-bench. The archive is generated there
// once, with a fixed seed, and reused by later runs.
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "archive/loose_form.h"
#include "bench/bench_stats.h"
#include "common/dorv_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

// Times each pattern twice, once as a full scan on its own database connection and once through
// TwittArchive, and compares both the row counts and the medians. generate() writes the rows from
// one seeded generator, so the order of random draws fixes the text of every row. main() then
// brings the indexes up to date, reports sizes, takes the memory figure for short reads, and runs
// the plain table before the loose one. An archive already in the folder keeps its own size, so
// after a change to row_total it must be deleted, or the shares and the selectivity test divide by
// the wrong total.
constexpr int row_total = 1000000;
// Each measure() call runs its query twice per round, so one pattern costs 14 scans and 14
// searches in a table.
constexpr int runs = 7;
// The column titles in main() spell out 256, so they have to change together with this value.
constexpr int first_rows = 256;

// Buffered until Qt::endl flushes it, which is why a line such as "Generating" ends that way: it
// must show before the long step it announces.
QTextStream out(stdout);

// Picks from a list with weight 1/(rank+1), from the generator's raw output so that the rows are
// the same with every standard library.
class Zipf
{
public:
    // Stores running sums of the weights: size 3 gives 1, 1.5 and 1.833. The size must be at least
    // 1, because pick() reads the last sum.
    explicit Zipf(int size)
    {
        double sum = 0;
        for (int i = 0; i < size; ++i) {
            sum += 1.0 / (i + 1);
            m_cumulative.push_back(sum);
        }
    }
    int pick(std::mt19937_64& rng) const
    {
        // The top 53 bits are what a double holds exactly, so the quotient lies in [0, 1) and u
        // stays below the last sum. The index found next is therefore always inside the list.
        const double u = double(rng() >> 11) / double(1ULL << 53) * m_cumulative.back();
        // Finds the first sum greater than u. With the sums 1, 1.5 and 1.833, u = 0.4 gives index
        // 0 and u = 1.2 gives index 1; a u equal to a sum goes to the next index.
        return int(std::upper_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

// A number from 0 to n - 1, taken as the remainder of one raw draw; n must be positive. Each call
// uses up exactly one draw, so adding, dropping or moving a call changes all text generated after
// it.
int below(std::mt19937_64& rng, int n)
{
    return int(rng() % std::uint64_t(n));
}

// The position in the list is the rank that Zipf weighs: "the" has weight 1, "and" 1/2, "to" 1/3.
// Words listed twice, such as "good" and "you", collect the weight of both places.
QStringList common_latin()
{
    return QStringLiteral("the and to of a in is it you that for on with this my be at have are not but all so just "
                          "we good love new day time people today like now what your from get one out more about "
                          "good morning happy birthday thank you see here")
        .split(QLatin1Char(' '));
}

// Ranked by position like the Latin list. An underscore holds two words together through the
// split, so that the pair is picked as one entry; tweet() turns it into a blank.
QStringList common_arabic()
{
    return QStringLiteral("في من على إلى الله أن لا ما هذا هذه كل مع عن يا اليوم الناس الحمد لله الخير صباح مساء قلب "
                          "حب وطن رمضان كريم شكرا جميل كان قد بعد قبل لكن حتى عندما نحن أنت هو هي الدنيا الحياة "
                          "العالم السلام عليكم رحمة صباح_الخير الحمد_لله")
        .split(QLatin1Char(' '));
}

// Made-up words for the long tail; no 'q', 'ü' or 'ظ', which only "quiz", "über" and "ظلال" bring
// (and, for 'q', the links).
QStringList tail_words(std::mt19937_64& rng, int count)
{
    const QStringList latin = QStringLiteral("ka ro mi ta le no sa ri do pe lu fa ne si bo ga tu me ha re wi ke ya "
                                             "na de ko ti la")
                                  .split(QLatin1Char(' '));
    const QString arabic = QStringLiteral("ابتثجحخدذرزسشصضطعغفقكلمنهوي");
    QStringList words;
    // Even places get Latin words and odd places Arabic ones, so both scripts share the frequent
    // ranks evenly. Duplicates are kept.
    for (int i = 0; i < count; ++i) {
        QString word;
        if (i % 2 == 0) {
            // Two to four syllables of two letters each, so a word has 4 to 8 letters.
            const int syllables = 2 + below(rng, 3);
            for (int s = 0; s < syllables; ++s)
                word += latin.at(below(rng, int(latin.size())));
        } else {
            // Three to seven letters, each a single QChar of the alphabet string, so at() returns
            // a whole letter.
            const int letters = 3 + below(rng, 5);
            for (int s = 0; s < letters; ++s)
                word += arabic.at(below(rng, int(arabic.size())));
        }
        words << word;
    }
    return words;
}

// Builds one text by collecting words until they fill a length of 100 to 140 characters, then
// cutting the joined result to that length. The three Zipf tables must have been made for the
// sizes of the three lists, since their picks are used as indexes without a further check.
QString tweet(std::mt19937_64& rng, const QStringList& latin, const QStringList& arabic, const QStringList& tail,
              const Zipf& latin_zipf, const Zipf& arabic_zipf, const Zipf& tail_zipf)
{
    const int length = 100 + below(rng, 41);
    QStringList words;
    int size = 0;
    // The rare words go in front, where the cut at the end cannot reach them. Each appears in
    // about 5 of 1000 rows, some 5000 in the archive, independently of the others.
    if (below(rng, 1000) < 5)
        words << QStringLiteral("quiz");
    if (below(rng, 1000) < 5)
        words << QStringLiteral("ظلال");
    if (below(rng, 1000) < 5)
        words << QStringLiteral("über");
    // Texts written with marks and hamza forms, Latin accents and Arabic-Indic digits, which only
    // the loose search finds as typed without them.
    static const QStringList marked = {QStringLiteral("أهلاً"),   QStringLiteral("مَرْحَبًا"), QStringLiteral("إن شاء الله"),
                                       QStringLiteral("Café"),   QStringLiteral("٢٠٢٤"),  QStringLiteral("مسؤول"),
                                       QStringLiteral("الْقُرْآن"), QStringLiteral("NAÏVE")};
    if (below(rng, 1000) < 8)
        words << marked.at(below(rng, int(marked.size())));
    if (below(rng, 100) < 10)
        words << QStringLiteral("@user%1").arg(below(rng, 5000));
    // One toss per text decides its main language, which gets 30 of 100 words against 15 for the
    // other. Another 52 come from the tail, and the last 3 are tail words with a "#".
    const bool arabic_first = below(rng, 2) == 0;
    while (size < length) {
        const int kind = below(rng, 100);
        QString word;
        if (kind < 30)
            word = (arabic_first ? arabic.at(arabic_zipf.pick(rng)) : latin.at(latin_zipf.pick(rng)));
        else if (kind < 45)
            word = (arabic_first ? latin.at(latin_zipf.pick(rng)) : arabic.at(arabic_zipf.pick(rng)));
        else if (kind < 97)
            word = tail.at(tail_zipf.pick(rng));
        else
            word = QStringLiteral("#") + tail.at(tail_zipf.pick(rng));
        // Opens up the joined pairs of the Arabic list. It also leaves the generated texts without
        // any underscore, so a "_" in a search pattern can match here only as a wildcard.
        word.replace(QLatin1Char('_'), QLatin1Char(' '));
        words << word;
        // Counts the word and the blank after it. The words placed in front are not counted, so
        // the joined text may run over the length, which the cut below takes care of.
        size += int(word.size()) + 1;
    }
    if (below(rng, 100) < 40) {
        QString link = QStringLiteral(" http://t.co/");
        const QString alnum = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        for (int i = 0; i < 8; ++i)
            link += alnum.at(below(rng, int(alnum.size())));
        // The words are shortened to make room, so the link is always whole. It takes 21
        // characters with its leading blank: for a length of 120, 99 characters of words remain.
        return words.join(QLatin1Char(' ')).left(length - int(link.size())) + link;
    }
    return words.join(QLatin1Char(' ')).left(length);
}

// Builds the archive under a ".part" name and renames it only when rows and index are complete.
// main() takes an existing file as finished, so an interrupted run must not leave one under the
// final name.
void generate(const QString& path)
{
    out << "Generating " << row_total << " rows in " << path << " ..." << Qt::endl;
    QElapsedTimer timer;
    timer.start();
    const QString part = path + QStringLiteral(".part");
    // Clears what an interrupted run may have left, so that the rows go into a new file.
    QFile::remove(part);
    create_archive(part, false);
    std::mt19937_64 rng(20240611);
    const QStringList latin = common_latin();
    const QStringList arabic = common_arabic();
    // The tail words come from the same generator as the rows and are drawn first; another count
    // here would change every row as well.
    const QStringList tail = tail_words(rng, 50000);
    const Zipf latin_zipf(int(latin.size()));
    const Zipf arabic_zipf(int(arabic.size()));
    const Zipf tail_zipf(int(tail.size()));
    {
        // The inner block makes the query and the connection object go out of scope before
        // removeDatabase(), which Qt requires to find the connection unused.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_generate"));
        db.setDatabaseName(part);
        if (!db.open())
            throw DorvError(db.lastError().text());
        QSqlQuery query(db);
        // One transaction around all inserts. Without it SQLite would commit each of the million
        // rows by itself, with a sync to disk for each.
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(
            QStringLiteral("INSERT INTO twitt (dorv_person, dorv_date, dorv_twitt, dorv_guid) VALUES (?, ?, ?, ?)"));
        for (int i = 0; i < row_total; ++i) {
            query.bindValue(0, QStringLiteral("bench"));
            query.bindValue(1, QStringLiteral("Mon, 01 Jan 2024 00:00:00 +0000"));
            query.bindValue(2, tweet(rng, latin, arabic, tail, latin_zipf, arabic_zipf, tail_zipf));
            // The row number makes each guid distinct.
            query.bindValue(3, QStringLiteral("https://twitter.com/bench/status/%1").arg(i));
            if (!query.exec())
                throw DorvError(query.lastError().text());
        }
        query.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_generate"));
    out << "  rows inserted in " << timer.elapsed() / 1000.0 << " s" << Qt::endl;
    timer.restart();
    // Runs after the inserts, and after the connection above is closed, so that the index is built
    // over all rows in one go and timed apart from them.
    init_archive(part);
    out << "  search index built in " << timer.elapsed() / 1000.0 << " s" << Qt::endl;
    if (!QFile::rename(part, path))
        throw DorvError(QStringLiteral("cannot rename %1").arg(part));
}

// The process's peak resident memory so far (ru_maxrss).
long peak_mb()
{
    struct rusage usage
    {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so this is MiB. The value is a high mark that never falls: a
    // run that also generated the archive counts that work in it.
    return usage.ru_maxrss / 1024;
}

// Medians in milliseconds for reading the whole result and for reading its first rows, plus the
// number of rows in the whole result.
struct Timing
{
    double full_ms;
    double first_ms;
    qint64 count;
};

// `text` padded to `width` characters, on the left when width is negative.
QString cell(const QString& text, int width)
{
    // Right-aligned cells begin with a blank, so columns stay apart even when a text is too long;
    // nothing is cut off. For width 9, "7.50x" becomes four blanks and the text.
    return width < 0 ? text.leftJustified(-width) : QLatin1Char(' ') + text.rightJustified(width - 1);
}

// Reads the result the way the grid does: a query that keeps its rows.
qint64 read_rows(QSqlQuery& query, qint64 limit)
{
    qint64 count = 0;
    // The limit is tested before next(), so no row beyond it is fetched; with a limit of 256 the
    // 257th is not paid for.
    while (count < limit && query.next())
        ++count;
    return count;
}

// Times a callable that returns a freshly executed query standing before its first row. Preparing
// and executing count towards both times, since run() is called inside each.
template <typename Run> Timing measure(Run run)
{
    std::vector<double> full, first;
    qint64 count = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QSqlQuery query = run();
        count = read_rows(query, std::numeric_limits<qint64>::max());
        full.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        // A second, new query, because the first has already been read to its end and holds its
        // rows. Both are destroyed after the last clock reading, so freeing them is not timed.
        QSqlQuery head = run();
        read_rows(head, first_rows);
        first.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The count is that of the last round; the archive does not change between rounds.
    return {median(full), median(first), count};
}

struct Pattern
{
    const char* kind;
    QString text;
};

} // namespace

// Returns 0 when every search found as many rows as its scan, 2 when some count differed, and 1
// after a DorvError. Missed speed targets are printed but do not change the result.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString dir = qEnvironmentVariable("DORV_BENCH_DIR", QStringLiteral("/tmp/dorv-bench"));
    if (argc > 1)
        dir = QString::fromLocal8Bit(argv[1]);
    try {
        QDir().mkpath(dir);
        QDir::setCurrent(dir);
        const QString path = QDir(dir).absoluteFilePath(archive_file_name());
        if (!QFileInfo::exists(path))
            generate(path);

        {
            // An archive from before the loose index gets it the way a user's would, by twitts-init.
            TwittArchive probe;
            probe.archive_open();
            if (!probe.has_loose_index()) {
                // Closed before init_archive() works on the same file, so that this process holds
                // no connection of its own to it meanwhile.
                probe.archive_close();
                QElapsedTimer timer;
                timer.start();
                init_archive(path);
                out << "Loose index added by init_archive in " << timer.elapsed() / 1000.0 << " s" << Qt::endl;
            }
        }
        TwittArchive archive(archive_file_name(), ArchiveAccess::ReadOnly);
        archive.archive_open();
        // A connection apart from the archive's own, used for the scans and the size figures.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(path);
        if (!db.open())
            throw DorvError(db.lastError().text());
        // SQLite knows added functions per connection, so dorv_loose has to be registered on this
        // one, and after it is open, before the loose scan can name it.
        add_loose_function(db);

        QSqlQuery sizes(db);
        // dbstat lists the pages of each table and index, and the CASE sorts them by name: slot 1
        // for twitt_fts, slot 2 for twitt_loose, slot 0 for everything else.
        sizes.exec(QStringLiteral("SELECT CASE WHEN name LIKE 'twitt_fts%' THEN 1 WHEN name LIKE 'twitt_loose%' THEN 2 "
                                  "ELSE 0 END, sum(pgsize) FROM dbstat GROUP BY 1"));
        double mb[3] = {0, 0, 0};
        // Divides by a million, so these are decimal megabytes, unlike the figures of peak_mb().
        while (sizes.next())
            mb[sizes.value(0).toInt()] += sizes.value(1).toDouble() / 1e6;
        QSqlQuery rows(db);
        rows.exec(QStringLiteral("SELECT count(*) FROM twitt"));
        rows.next();
        // Sizes are set against slot 0: 200 MB beside a table of 400 MB prints as "200 MB (50% of
        // the table)".
        const auto share_of_table = [&mb](double part) {
            return QString::number(part, 'f', 0) + QStringLiteral(" MB (") +
                   QString::number(100 * part / mb[0], 'f', 0) + QStringLiteral("% of the table)");
        };
        out << "Archive " << path << ": " << rows.value(0).toLongLong() << " rows, table and guid index "
            << QString::number(mb[0], 'f', 0) << " MB, search index " << share_of_table(mb[1])
            << ", loose forms and their index: extra size on disk " << share_of_table(mb[2]) << Qt::endl;

        // Returns a callable that makes a new query for each timing. It holds its own copy of the
        // text, since the argument may be a temporary, but only a reference to the connection.
        const auto plain = [&db](const QString& text) {
            return [&db, text]() {
                QSqlQuery query(db);
                query.setForwardOnly(false);
                // The text goes into the LIKE pattern without an escape, so "%" and "_" in it act
                // as wildcards, and "the%day" finds both words in that order with anything
                // between.
                query.prepare(QStringLiteral("SELECT dorv_twitt FROM twitt WHERE dorv_twitt LIKE '%' || ? || '%'"));
                query.addBindValue(text);
                if (!query.exec())
                    throw DorvError(query.lastError().text());
                return query;
            };
        };
        const auto searched = [&archive](const QString& text) {
            return [&archive, text]() { return archive.search_twitts(text); };
        };
        // The loose scan: every row's loose form made as the row is read.
        const auto loose_scan = [&db](const QString& text) {
            return [&db, text]() {
                QSqlQuery query(db);
                query.setForwardOnly(false);
                query.prepare(
                    QStringLiteral("SELECT dorv_twitt FROM twitt WHERE dorv_loose(dorv_twitt) LIKE ? ESCAPE '\\'"));
                // Only the typed text goes through loose_like_pattern(); the outer "%" signs are
                // added afterwards so that they remain wildcards. ESCAPE names the backslash as
                // the mark that makes the next character literal.
                query.addBindValue(QLatin1Char('%') + loose_like_pattern(text) + QLatin1Char('%'));
                if (!query.exec())
                    throw DorvError(query.lastError().text());
                return query;
            };
        };
        const auto loose_searched = [&archive](const QString& text) {
            return [&archive, text]() { return archive.search_twitts(text, {SearchMatch::Loose, 0}); };
        };

        // The number in a label is the length of the pattern in characters.
        const std::vector<Pattern> patterns = {
            {"latin 1 common", QStringLiteral("e")},
            {"latin 1 rare", QStringLiteral("ü")},
            {"latin 2 common", QStringLiteral("th")},
            {"latin 2 rare", QStringLiteral("üb")},
            {"latin 3 common", QStringLiteral("the")},
            {"latin 3 common", QStringLiteral("ka ")},
            {"latin 3 rare", QStringLiteral("qui")},
            {"latin 5 common", QStringLiteral("http:")},
            {"latin 5 common", QStringLiteral("od mo")},
            {"latin 5 rare", QStringLiteral("kanor")},
            {"latin 10 common", QStringLiteral("http://t.c")},
            {"latin 10 common", QStringLiteral("good morni")},
            {"latin 10 rare", QStringLiteral("rimisa lov")},
            {"latin 10 none", QStringLiteral("Tolkien ok")},
            {"arabic 1 common", QStringLiteral("ا")},
            {"arabic 1 rare", QStringLiteral("ظ")},
            {"arabic 2 common", QStringLiteral("ال")},
            {"arabic 2 rare", QStringLiteral("ظل")},
            {"arabic 3 common", QStringLiteral("الل")},
            {"arabic 3 rare", QStringLiteral("ظلا")},
            {"arabic 5 common", QStringLiteral("الحمد")},
            {"arabic 5 rare", QStringLiteral("سشصضط")},
            {"arabic 10 common", QStringLiteral("صباح الخير")},
            {"arabic 10 rare", QStringLiteral("في مصر رمض")},
            {"mixed wildcards", QStringLiteral("the%day")},
            {"mixed wildcards", QStringLiteral("h_tp")},
            {"mixed wildcards", QStringLiteral("صباح%الخير")},
            {"empty", QString::fromLatin1("")},
        };

        // Warm the file cache so that the first pattern is not charged for it.
        {
            // A full scan reads the text of every row, which brings the table's pages into memory.
            QSqlQuery warm = plain(QStringLiteral("warm"))();
            read_rows(warm, std::numeric_limits<qint64>::max());
        }
        // What a grid that shows the first rows holds: every search, read to its first rows only.
        for (const Pattern& pattern : patterns) {
            // Each query is destroyed before the next pattern, so the memory figure reflects one
            // open search at a time.
            QSqlQuery head = archive.search_twitts(pattern.text);
            read_rows(head, first_rows);
        }
        // Has to be printed before the timing loops: they read whole results, and the peak could
        // not come down again afterwards.
        out << "Peak memory after reading the first " << first_rows << " rows of every search: " << peak_mb() << " MB"
            << Qt::endl;

        // The widths here and in `row` must stay the same, cell by cell, or titles and figures no
        // longer line up.
        const auto header = [](const char* baseline) {
            const QString base = QLatin1String(baseline);
            out << Qt::endl
                << cell(QStringLiteral("pattern"), -30) << cell(QStringLiteral("matches"), 9)
                << cell(QStringLiteral("share"), 8) << cell(QStringLiteral("plan"), 7) << cell(base + " ms", 10)
                << cell(QStringLiteral("search ms"), 10) << cell(QStringLiteral("speed-up"), 9)
                << cell(base + " 256", 10) << cell(QStringLiteral("search 256"), 11)
                << cell(QStringLiteral("speed-up"), 9) << Qt::endl;
        };
        // Prints one line and tells whether the counts agree. The plan shown is that of the
        // archive's latest search, so this must be called right after the search of the same
        // pattern was measured.
        const auto row = [&archive](const Pattern& pattern, const Timing& p, const Timing& s) {
            out << cell(QLatin1String(pattern.kind) + QStringLiteral(" \"") + pattern.text + QLatin1Char('"'), -30)
                << cell(QString::number(s.count), 9)
                << cell(QString::number(100.0 * double(p.count) / row_total, 'f', 2) + QLatin1Char('%'), 8)
                << cell(archive.last_search_plan(), 7) << cell(QString::number(p.full_ms, 'f', 1), 10)
                << cell(QString::number(s.full_ms, 'f', 1), 10)
                << cell(QString::number(p.full_ms / s.full_ms, 'f', 2) + QLatin1Char('x'), 9)
                << cell(QString::number(p.first_ms, 'f', 2), 10) << cell(QString::number(s.first_ms, 'f', 2), 11)
                << cell(QString::number(p.first_ms / s.first_ms, 'f', 2) + QLatin1Char('x'), 9);
            if (p.count != s.count)
                out << "   MISMATCH: the scan found " << p.count;
            out << Qt::endl;
            return p.count == s.count;
        };

        header("plain");
        bool all_agree = true;
        for (const Pattern& pattern : patterns) {
            const Timing p = measure(plain(pattern.text));
            const Timing s = measure(searched(pattern.text));
            // row() stands on the left of && so that it still runs, and prints its line, after an
            // earlier pattern has disagreed. The loose loop relies on the same order.
            all_agree = row(pattern, p, s) && all_agree;
        }

        // Several of these are other spellings of the marked texts in tweet(), such as "cafe" for
        // "Café" or "2024" for the Arabic-Indic digits. Each marked text is placed in about 1 of
        // 1000 rows.
        const std::vector<Pattern> loose_patterns = {
            {"latin 1", QStringLiteral("E")},
            {"latin 2", QStringLiteral("Th")},
            {"latin 3 common", QStringLiteral("THE")},
            {"latin 3 rare", QStringLiteral("QUÍ")},
            {"latin 4 accents", QStringLiteral("cafe")},
            {"latin 5 accents", QStringLiteral("naïve")},
            {"latin 10 common", QStringLiteral("Good Morni")},
            {"latin 10 none", QStringLiteral("Tolkien ok")},
            {"digits arabic-indic", QStringLiteral("2024")},
            {"digits as typed", QStringLiteral("٢٠٢٤")},
            {"arabic 1", QStringLiteral("أ")},
            {"arabic 2", QStringLiteral("ال")},
            {"arabic 3 common", QStringLiteral("الل")},
            {"arabic 3 rare", QStringLiteral("ظلا")},
            {"arabic 4 no hamza", QStringLiteral("اهلا")},
            {"arabic 4 hamza", QStringLiteral("أهلاً")},
            {"arabic 5 no marks", QStringLiteral("مرحبا")},
            {"arabic 5 marks", QStringLiteral("مَرْحَبًا")},
            {"arabic 6 hamza on waw", QStringLiteral("مسؤول")},
            {"arabic 6 no marks", QStringLiteral("القران")},
            {"arabic 10 common", QStringLiteral("صباح الخير")},
            {"arabic 10 none", QStringLiteral("في مصر رمض")},
            {"wildcards", QStringLiteral("the%day")},
            {"wildcards", QStringLiteral("ان_شاء")},
            {"empty", QString::fromLatin1("")},
        };
        header("scan");
        bool loose_agree = true;
        bool fast_enough = true;
        for (const Pattern& pattern : loose_patterns) {
            const Timing p = measure(loose_scan(pattern.text));
            const Timing s = measure(loose_searched(pattern.text));
            loose_agree = row(pattern, p, s) && loose_agree;
            // The strict target applies to patterns of at least three characters in loose form,
            // without wildcards, that match fewer than one row in 1000. With a million rows, 999
            // matches qualify and 1000 do not; no match at all qualifies too.
            const bool selective = loose_form(pattern.text).size() >= 3 && !pattern.text.contains(QLatin1Char('%')) &&
                                   !pattern.text.contains(QLatin1Char('_')) && p.count * 1000 < row_total;
            QStringList misses;
            // A scan of 300 ms and a search of 5 ms give 60 and pass; a search of 8 ms gives 37.5
            // and misses.
            if (selective && p.full_ms / s.full_ms < 50)
                misses << QStringLiteral("selective but less than 50x faster than the scan");
            // This limit and the next hold for all patterns, including short ones and those with
            // wildcards.
            if (s.full_ms > 1.5 * p.full_ms)
                misses << QStringLiteral("more than 1.5x slower than the scan");
            // An absolute margin instead of a ratio, because the first rows of a common pattern
            // can arrive so fast that a ratio would mostly show noise.
            if (s.first_ms > p.first_ms + 1)
                misses << QStringLiteral("first rows more than 1 ms slower than the scan's");
            for (const QString& miss : std::as_const(misses))
                out << "   TARGET MISSED: " << miss << Qt::endl;
            // One miss on any pattern keeps this false to the end.
            fast_enough = fast_enough && misses.isEmpty();
        }

        out << Qt::endl
            << "Peak memory after reading every result in full (a query keeps each row it has read): " << peak_mb()
            << " MB" << Qt::endl;
        out << "Loose targets (selective >= 50x, none > 1.5x slower, first " << first_rows
            << " rows never > 1 ms slower): " << (fast_enough ? "met" : "MISSED") << Qt::endl;
        // Checked after all tables and figures are printed, so a mismatch does not cut the report
        // short.
        if (!all_agree || !loose_agree) {
            out << "MISMATCH: search_twitts and the scan disagree on some pattern" << Qt::endl;
            return 2;
        }
    } catch (const DorvError& e) {
        out << "bench_search: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
