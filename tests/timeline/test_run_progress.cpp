/*
 * Drives ProgressTracker with made-up pages and a clock the test moves by hand, so that shares,
 * time estimates and status lines come out as exact numbers without waiting. Each test advances
 * the clock, then hands page_read a page's counts, its item count and the number stored so far,
 * and checks the RunProgress it returns. After the last page, finished() or ended() gives the
 * closing state. The last test takes its counts from a real XML file through TwittPage, so that
 * reading and arithmetic are tried together.
 */
#include "common/page_namespaces.h"
#include "timeline/run_progress.h"

#include <QTemporaryDir>
#include <QtTest>

// A page as the tracker sees it: its start index (0: not said), the count it says (-1: none), and
// the items it held.
struct PageSeen
{
    qint64 start_index;
    qint64 total;
    qint64 items;
};
// QTest carries column values through Qt's meta-type system, so the list type is declared here for
// addColumn and QFETCH to use.
Q_DECLARE_METATYPE(QList<PageSeen>)

class TestRunProgress : public QObject
{
    Q_OBJECT

private slots:
    void share_never_passes_100_nor_goes_back_data();
    void share_never_passes_100_nor_goes_back();
    void time_left_from_the_runs_own_pace();
    void resumed_walk_says_so_and_paces_after_it();
    void duration_words_data();
    void duration_words();
    void the_end_says_how_and_how_long_data();
    void the_end_says_how_and_how_long();
    void absurd_counts_of_a_page_data();
    void absurd_counts_of_a_page();
};

void TestRunProgress::share_never_passes_100_nor_goes_back_data()
{
    QTest::addColumn<QList<PageSeen>>("pages");
    QTest::addColumn<QList<int>>("permille"); // after each page, then after the end
    // The share is the posts up to the end of the page over the count: page 2 starts at 21 and
    // holds 20, so 40 of 100 is 400. The empty sixth page stays at 1000.
    QTest::newRow("as said") << QList<PageSeen>{{1, 100, 20},  {21, 100, 20}, {41, 100, 20},
                                                {61, 100, 20}, {81, 100, 20}, {101, 100, 0}}
                             << QList<int>{200, 400, 600, 800, 1000, 1000, 1000};
    // Page 3 ends at post 60 of a stated 50, which would be 1200 and is held at 1000.
    QTest::newRow("more posts than said")
        << QList<PageSeen>{{1, 50, 20}, {21, 50, 20}, {41, 50, 20}, {61, 50, 20}, {81, 50, 0}}
        << QList<int>{400, 800, 1000, 1000, 1000, 1000};
    // Page 3 ends at post 50 of 200, so 250. The empty page's start index 61 would suggest 300,
    // but a page without items adds nothing; only the end lifts the share to 1000.
    QTest::newRow("fewer posts than said") << QList<PageSeen>{{1, 200, 20}, {21, 200, 20}, {41, 200, 10}, {61, 200, 0}}
                                           << QList<int>{100, 200, 250, 250, 1000};
    // At page 2 the share would fall to 40 of 1000, so the 200 already shown is kept.
    QTest::newRow("a count that grows") << QList<PageSeen>{{1, 100, 20}, {21, 1000, 20}, {41, 1000, 20}}
                                        << QList<int>{200, 200, 200, 1000};
    // The larger count stays the divisor: page 2 gives 40 of 1000, not 40 of 30, which would show
    // a full bar far too early.
    QTest::newRow("a count that shrinks")
        << QList<PageSeen>{{1, 1000, 20}, {21, 30, 20}, {41, 30, 20}} << QList<int>{20, 40, 60, 1000};
    // Page 2 ends at post 60 and gives 600; page 3 ends at post 40 and must not pull that back to
    // 400.
    QTest::newRow("a start index that goes back")
        << QList<PageSeen>{{1, 100, 20}, {41, 100, 20}, {21, 100, 20}} << QList<int>{200, 600, 600, 1000};
    // Without a count the share is unknown, and stays -1 even after the end.
    QTest::newRow("no count") << QList<PageSeen>{{0, -1, 20}, {0, -1, 20}, {0, -1, 0}} << QList<int>{-1, -1, -1, -1};
    // Zero of zero posts must not divide by zero: the share is 0 until the end makes it 1000.
    QTest::newRow("an empty account") << QList<PageSeen>{{1, 0, 0}} << QList<int>{0, 1000};
}

void TestRunProgress::share_never_passes_100_nor_goes_back()
{
    QFETCH(QList<PageSeen>, pages);
    QFETCH(QList<int>, permille);
    qint64 clock = 0;
    // The tracker reads the time through this lambda, which holds clock by reference, so clock is
    // declared first and outlives it.
    ProgressTracker tracker([&clock] { return clock; });
    QList<int> seen;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        clock += 1000;
        TwittPageCounts counts;
        // The table writes a missing start index as 0, while the tracker is given -1 for it.
        counts.start_index = pages.at(i).start_index > 0 ? pages.at(i).start_index : -1;
        counts.total_results = pages.at(i).total;
        tracker.page_started(qint32(i + 1));
        const RunProgress p = tracker.page_read(qint32(i + 1), counts, pages.at(i).items, 0);
        seen << p.permille;
        QVERIFY(p.left_ms >= -1);
        // The line shows a percentage exactly when the share is known, and 0 counts as known.
        QCOMPARE(p.line().contains(QLatin1Char('%')), p.permille >= 0);
    }
    // The end adds one more entry, so each expected list is one longer than its list of pages.
    seen << tracker.finished().permille;
    QCOMPARE(seen, permille);
}

// At a steady pace the estimate is the time the rest takes at that pace; the first page, which
// carries the source's look-ups, gives none.
void TestRunProgress::time_left_from_the_runs_own_pace()
{
    // A start other than 0 shows that elapsed time counts from the tracker's making: the clock
    // ends at 55000, yet 50000 is expected.
    qint64 clock = 5000; // any start
    ProgressTracker tracker([&clock] { return clock; });
    TwittPageCounts counts;
    counts.total_results = 200;
    counts.items_per_page = 20;
    RunProgress p;
    for (qint32 page = 1; page <= 5; ++page) {
        clock += 10000;
        counts.start_index = (page - 1) * 20 + 1;
        p = tracker.page_read(page, counts, 20, page * 20);
        if (page == 1)
            QCOMPARE(p.left_ms, qint64(-1));
    }
    QCOMPARE(p.elapsed_ms, qint64(50000));
    // Pages 2 to 5 bring 80 items in 40 s, so the 100 posts left take 50 s.
    QCOMPARE(p.left_ms, qint64(50000));
    QCOMPARE(p.line(), QStringLiteral("page 5, 100 items stored, 50 s elapsed, 50% of 200 posts, about 50 s left"));
}

// The pages an earlier walk had fetched come at once: the window says why, and the estimate counts
// only the pages that come at the source's pace.
void TestRunProgress::resumed_walk_says_so_and_paces_after_it()
{
    qint64 clock = 0;
    ProgressTracker tracker([&clock] { return clock; });
    TwittPageCounts counts;
    counts.total_results = 200;
    // 80 fetched posts are four pages of 20, which is why the walk goes on from page 5.
    counts.fetched_results = 80;
    counts.resume_page = 5;
    RunProgress p;
    for (qint32 page = 1; page <= 7; ++page) {
        clock += page < 5 ? 100 : 10000;
        counts.start_index = (page - 1) * 20 + 1;
        // Nothing is stored in this run, yet an estimate is expected: the pace comes from the
        // items read, not from those stored.
        p = tracker.page_read(page, counts, 20, 0);
        if (page < 5) {
            QVERIFY2(p.line().startsWith(QStringLiteral("80 posts already fetched, going on from page 5: page ")),
                     qPrintable(p.line()));
            QCOMPARE(p.left_ms, qint64(-1));
        }
    }
    // Here p is from page 7. Counting the quick pages too, 140 items in 30.4 s, would promise
    // about 13 s instead of 30.
    QVERIFY2(!p.line().contains(QStringLiteral("already fetched")), qPrintable(p.line()));
    // 60 items in 30 s since page 4, 60 left.
    QCOMPARE(p.left_ms, qint64(30000));
}

void TestRunProgress::duration_words_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("words");
    QTest::newRow("none") << qint64(0) << QStringLiteral("0 s");
    QTest::newRow("seconds") << qint64(12400) << QStringLiteral("12 s");
    QTest::newRow("minutes") << qint64(312000) << QStringLiteral("5 min 12 s");
    // From an hour on, minutes are padded to two digits and no seconds are shown.
    QTest::newRow("hours") << qint64(5 * 3600000 + 3 * 60000) << QStringLiteral("5 h 03 min");
}

void TestRunProgress::duration_words()
{
    QFETCH(qint64, ms);
    QFETCH(QString, words);
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::duration_words(ms), words);
}

void TestRunProgress::the_end_says_how_and_how_long_data()
{
    // RunEnd travels as an int and is cast back in the test, so it needs no meta-type of its own.
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("line");
    // Three pages at 25 s each make 75 s; the third is empty, so 40 items remain the total.
    QTest::newRow("complete") << int(RunEnd::complete)
                              << QStringLiteral("Complete in 1 min 15 s: page 3, 40 items stored, 100% of 40 posts");
    QTest::newRow("page ceiling") << int(RunEnd::page_ceiling)
                                  << QStringLiteral("Stopped at the page ceiling in 1 min 15 s: page 3, 40 items "
                                                    "stored, 100% of 40 posts");
    QTest::newRow("stopped at a stored post")
        << int(RunEnd::stopped_at_stored)
        << QStringLiteral("Stopped at a stored post in 1 min 15 s: page 3, 40 items stored, 100% of 40 posts");
    QTest::newRow("cancelled") << int(RunEnd::cancelled)
                               << QStringLiteral(
                                      "Cancelled after 1 min 15 s: page 3, 40 items stored, 100% of 40 posts");
    QTest::newRow("failed") << int(RunEnd::failed)
                            << QStringLiteral("Failed after 1 min 15 s: page 3, 40 items stored, 100% of 40 posts");
}

// Once a run is over its line says how it ended and how long it took, never a time left.
void TestRunProgress::the_end_says_how_and_how_long()
{
    QFETCH(int, end);
    QFETCH(QString, line);
    qint64 clock = 0;
    ProgressTracker tracker([&clock] { return clock; });
    TwittPageCounts counts;
    counts.total_results = 40;
    for (qint32 page = 1; page <= 3; ++page) {
        clock += 25000;
        counts.start_index = (page - 1) * 20 + 1;
        tracker.page_started(page);
        tracker.page_read(page, counts, page < 3 ? 20 : 0, page < 3 ? page * 20 : 40);
    }
    // finished() still words a time left; only ended(), called after it, replaces that with the
    // outcome.
    QVERIFY(tracker.finished().line().contains(QStringLiteral("left")));
    const RunProgress p = tracker.ended(RunEnd(end));
    QCOMPARE(p.left_ms, qint64(-1));
    QCOMPARE(p.line(), line);
}

void TestRunProgress::absurd_counts_of_a_page_data()
{
    // Kept as text, since one row is too large for a qint64 and must reach the page reader as
    // written.
    QTest::addColumn<QString>("count"); // every count of the page says this
    QTest::newRow("largest 64-bit number") << QStringLiteral("9223372036854775807");
    QTest::newRow("just under it") << QStringLiteral("9223372036854775000");
    QTest::newRow("past it") << QStringLiteral("92233720368547758070");
    // Times 1000 this still fits in 64 bits, but with the page's three items added first the
    // product would not.
    QTest::newRow("a thousandth of it") << QStringLiteral("9223372036854775");
    QTest::newRow("negative") << QStringLiteral("-9223372036854775808");
    // Harmless in sums, but multiplied by four hours in milliseconds, 14400000, it gives about
    // 1.58e19, past the 64-bit limit of about 9.22e18.
    QTest::newRow("2^40") << QStringLiteral("1099511627776");
}

// A page whose counts are near what a number holds, read as the run reads it and followed page by
// page at a slow pace: no sum, product or estimate overflows (the sanitizer build checks each), and
// the share stays within 0-100%.
void TestRunProgress::absurd_counts_of_a_page()
{
    QFETCH(QString, count);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("page.xml"));
    {
        // The inner scope closes the file, so its contents are written out before TwittPage opens
        // the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString items;
        for (int i = 0; i < 3; ++i)
            items += QStringLiteral("<item><guid>g%1</guid><pubDate>Tue, 15 Dec 2026 14:03:05 +0000</pubDate>"
                                    "<description>post %1</description></item>")
                         .arg(i);
        file.write(QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:o=\"%1\" xmlns:w=\"%2\">"
                                  "<channel><title>t</title><o:totalResults>%3</o:totalResults>"
                                  "<o:itemsPerPage>%3</o:itemsPerPage><o:startIndex>%3</o:startIndex>"
                                  "<w:fetchedResults>%3</w:fetchedResults><w:resumePage>%3</w:resumePage>%4"
                                  "</channel></rss>")
                       .arg(opensearch_namespace, walk_namespace, count, items)
                       .toUtf8());
    }
    qint64 clock = 0;
    ProgressTracker tracker([&clock] { return clock; });
    for (qint32 page = 1; page <= 4; ++page) {
        clock += 3600 * 1000; // an hour a page
        // Reading uses up a page's items, so the same file is opened anew for each of the four
        // pages.
        TwittPage read(path, QString());
        TTwittItem item;
        qint64 items = 0;
        while (read.next(item))
            ++items;
        QCOMPARE(items, qint64(3));
        tracker.page_started(page);
        const RunProgress p = tracker.page_read(page, read.counts(), items, page * 3);
        // There is no lower bound here, because a share of -1 is allowed where the count is of no
        // use.
        QVERIFY(p.permille <= 1000);
        QVERIFY(p.left_ms >= -1);
        QVERIFY(!p.line().isEmpty());
    }
    const RunProgress end = tracker.ended(RunEnd::complete);
    // Four pages of an hour and three items each give 4 h and 12 items. Only the start is
    // compared, as the rest of the line depends on the row's count.
    QVERIFY2(end.line().startsWith(QStringLiteral("Complete in 4 h 00 min: page 4, 12 items stored")),
             qPrintable(end.line()));
}

QTEST_GUILESS_MAIN(TestRunProgress)
#include "test_run_progress.moc"
