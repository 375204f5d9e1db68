// One archive run without a window, for drills that kill it at random moments:
//   twitts-headless-run <timeline base> <user> [stop-at-duplicates]
// The archive is "Twitts.mdb" in the working folder; every window call is printed as a line.
#include "archive.h"
#include "archive_run.h"
#include "page_fetch.h"
#include "run_view.h"
#include "timeline_base.h"

#include <QCoreApplication>
#include <QTextStream>

#include <atomic>

namespace {

class ConsoleView : public RunView
{
public:
    ConsoleView(QString user, bool duplicates) : m_user(std::move(user)), m_duplicates(duplicates) {}

    void add_log(const QString& msg) override { print(QStringLiteral("log:") + msg); }
    void add_text_line(const QString& text) override { print(QStringLiteral("text:") + text); }
    void set_counter(const QString& caption) override { print(QStringLiteral("counter:") + caption); }
    void dorv_disable() override { print(QStringLiteral("disable")); }
    void dorv_enable() override { print(QStringLiteral("enable")); }
    void set_busy(bool busy) override { print(busy ? QStringLiteral("busy") : QStringLiteral("normal")); }
    QString user_name() override { return m_user; }
    bool get_duplicates() override { return m_duplicates; }

private:
    void print(const QString& line) { m_out << line << Qt::endl; }

    QTextStream m_out{stdout};
    QString m_user;
    bool m_duplicates;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    set_timeline_base(args.at(1));
    ConsoleView view(args.at(2), !args.contains(QStringLiteral("stop-at-duplicates")));
    TwittArchive archive(QStringLiteral("headless"));
    PageFetcher fetcher(view);
    const std::atomic<bool> never_cancel{false};
    archive_run(170, view, archive, fetcher, never_cancel);
    return 0;
}
