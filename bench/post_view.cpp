// What showing a post with many large pictures costs the window.
//
// A post names 32 kept files, each the same 5600 x 5600 one-colour PNG (a few tens of KB on disk,
// 125 MB open), as a post of a hostile or careless feed may. The post view is shown as the search
// tab shows it, and moved between that post and one of words alone as a user's arrow keys would.
// A timer due every 2 ms on the UI thread measures how long its event loop was kept from it.
//
//   bench_post_view [repetitions]        (default 3)
//
// Figures: the time until the post's words are drawn after it is chosen, the UI thread's longest
// wait while its pictures come in, and the time until the last picture is shown; and, to compare,
// what reading one such picture costs wherever it is read.
#include "ui/post_view.h"

#include "bench/bench_stats.h"
#include "bench/event_loop_watch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <vector>

namespace {

constexpr int side = 5600;

ShownPost post_of(const QString& file, const QString& words, int pictures)
{
    ShownPost post;
    post.person = QStringLiteral("bench");
    post.date = QStringLiteral("Wed, 16 Dec 2026 09:10:00 +0000");
    post.text = words;
    for (int i = 0; i < pictures; ++i)
        post.media << ShownMedia{QStringLiteral("https://files.example/large/%1.png").arg(i), QStringLiteral("image"),
                                 QString(), file, QString()};
    return post;
}

struct Figures
{
    double words_ms;     // from the choice to the words drawn
    double words_cpu_ms; // the UI thread's own CPU time in it
    double blocked_ms;   // the UI thread's longest wait until every picture was shown
    double busy_ms;
    double all_ms; // until every picture was shown
};

// Shows `post` and waits until its pictures are in; the words are drawn at once (repaint).
Figures show(PostView& view, const ShownPost& post)
{
    UiWatch watch;
    QElapsedTimer t;
    watch.start();
    t.start();
    const double cpu = thread_cpu_ms();
    view.show_post(post);
    view.viewport()->repaint();
    const double words = t.nsecsElapsed() / 1e6;
    const double words_cpu = thread_cpu_ms() - cpu;
    while (view.pictures_pending() > 0)
        QTest::qWait(1);
    const double all = t.nsecsElapsed() / 1e6;
    watch.stop();
    return {words, words_cpu, watch.blocked_ms(), watch.busy_ms(), all};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.png"));
    {
        QImage large(side, side, QImage::Format_RGB32);
        large.fill(QColor(0x22, 0x88, 0x44));
        large.save(file, "PNG");
    }
    std::printf("a %d x %d one-colour PNG of %lld bytes, named 32 times by one post\n", side, side,
                QFileInfo(file).size());

    // One picture read at full size, and at the size shown: what the UI thread would wait per picture.
    QElapsedTimer t;
    t.start();
    QImageReader(file).read();
    const double full_ms = t.nsecsElapsed() / 1e6;
    t.restart();
    {
        QImageReader reader(file);
        reader.setScaledSize(QSize(PostView::picture_height, PostView::picture_height));
        reader.read();
    }
    const double scaled_ms = t.nsecsElapsed() / 1e6;
    std::printf("one picture read: %.0f ms at full size, %.0f ms to the size shown (32 of them on the UI "
                "thread: about %.1f s)\n",
                full_ms, scaled_ms, 32 * scaled_ms / 1000);

    PostView view;
    view.resize(800, 600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "the view was not shown\n");
    const ShownPost pictures = post_of(file, QStringLiteral("32 large pictures"), int(PostView::max_media));
    const ShownPost words = post_of(file, QStringLiteral("words alone"), 0);

    std::vector<double> words_ms, words_cpu, blocked, busy, all;
    for (int i = 0; i < repetitions; ++i) {
        const Figures f = show(view, pictures);
        words_ms.push_back(f.words_ms);
        words_cpu.push_back(f.words_cpu_ms);
        blocked.push_back(f.blocked_ms);
        busy.push_back(f.busy_ms);
        all.push_back(f.all_ms);
        std::printf("  rep %d: words drawn in %.1f ms (UI thread's CPU %.1f ms), UI blocked at most %.1f ms (busy %.1f "
                    "ms), every picture in %.0f ms\n",
                    i + 1, f.words_ms, f.words_cpu_ms, f.blocked_ms, f.busy_ms, f.all_ms);
        show(view, words);
    }

    // Arrow keys: a post of pictures, then the next post 50 ms later, ten times; the pictures left
    // behind must not hold the UI thread nor the next post.
    UiWatch watch;
    watch.start();
    double worst_words = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer shown;
        shown.start();
        view.show_post(i % 2 ? words : pictures);
        view.viewport()->repaint();
        worst_words = std::max(worst_words, shown.nsecsElapsed() / 1e6);
        QTest::qWait(50);
    }
    while (view.pictures_pending() > 0)
        QTest::qWait(1);
    watch.stop();
    std::printf("  moving between posts every 50 ms, ten times: words drawn in at most %.1f ms, UI blocked at most "
                "%.1f ms (busy %.1f ms)\n",
                worst_words, watch.blocked_ms(), watch.busy_ms());

    std::printf("\nmedian of %d: words drawn in %.1f ms (CPU %.1f ms), UI blocked at most %.1f ms (busy %.1f ms), "
                "every picture in %.0f ms\n",
                repetitions, median(words_ms), median(words_cpu), *std::max_element(blocked.begin(), blocked.end()),
                *std::max_element(busy.begin(), busy.end()), median(all));
    std::printf("targets: words within 100 ms, UI blocked <= 50 ms (on a loaded machine the wall-clock figures include "
                "waits for a core; the CPU figures are the UI thread's own work)\n");
    return 0;
}
