// One archive run without a window, for drills that kill it at random moments:
//   twitts-headless-run <timeline base> <user>
// The archive is "Twitts.mdb" in the working folder; the run goes on past stored items, and every
// window call is printed as a line.
#include "support/recording_view.h"
#include "timeline/archive_run.h"
#include "timeline/run_settings.h"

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
    RunSettings settings = RunSettings::at_start();
    settings.timeline_base = args.at(1);
    ConsoleView view(args.at(2), true);
    const std::atomic<bool> never_cancel{false};
    archive_run(settings, view, never_cancel);
    return 0;
}
