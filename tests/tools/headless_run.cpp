// One archive run without a window, for drills that kill it at random moments:
//   twitts-headless-run <timeline base> <user>
// The archive is "Twitts.mdb" in the working folder; the run goes on past stored items, and every
// window call is printed as a line.
#include "archive.h"
#include "archive_run.h"
#include "page_fetch.h"
#include "recording_view.h"
#include "timeline_base.h"

#include <QCoreApplication>
#include <QTextStream>

#include <atomic>

namespace {

class ConsoleView : public LineView
{
public:
    using LineView::LineView;

protected:
    void record(const QString& line) override { m_out << line << Qt::endl; }

private:
    QTextStream m_out{stdout};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    set_timeline_base(args.at(1));
    ConsoleView view(args.at(2), true);
    TwittArchive archive;
    PageFetcher fetcher(view);
    const std::atomic<bool> never_cancel{false};
    archive_run(170, view, archive, fetcher, never_cancel);
    return 0;
}
