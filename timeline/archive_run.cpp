#include "archive_run.h"

#include "archive.h"
#include "dorv_error.h"
#include "page_fetch.h"
#include "run_view.h"
#include "twitt_page.h"

#include <QFile>

namespace {

// Whatever way a page is left, its temporary file goes and the pointer is normal again.
class PageFileCleanup
{
public:
    PageFileCleanup(RunView& view, QString path) : m_view(view), m_path(std::move(path)) {}
    ~PageFileCleanup()
    {
        QFile::remove(m_path);
        m_view.set_busy(false);
    }
    PageFileCleanup(const PageFileCleanup&) = delete;
    PageFileCleanup& operator=(const PageFileCleanup&) = delete;

private:
    RunView& m_view;
    QString m_path;
};

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

void archive_run(qint32 page_number, RunView& view, TwittArchive& archive, PageFetcher& fetcher,
                 const std::atomic<bool>& cancel)
{
    const QString user = view.user_name();
    if (user.isEmpty()) {
        view.add_log(QStringLiteral("Twitter Username is Empty."));
        return;
    }

    QString open_error;
    try {
        archive.archive_open();
    } catch (const std::exception& e) {
        open_error = error_text(e);
    }
    if (!open_error.isEmpty() || !archive.archive_is_open()) {
        view.add_log(QStringLiteral("Database File Not Found!"));
        if (!open_error.isEmpty())
            view.add_log(open_error);
        return;
    }

    view.dorv_disable();
    view.add_log(QStringLiteral("OK Lets go start ..."));

    // Each planned ending after the controls were disabled.
    const auto log_then_end = [&view](const QString& msg) {
        view.add_log(msg);
        view.set_busy(false);
        view.dorv_enable();
    };
    const auto end_with_log = [&view](const QString& msg) {
        view.set_busy(false);
        view.add_log(msg);
        view.dorv_enable();
    };

    if (page_number <= 0) {
        end_with_log(QStringLiteral("Compelete."));
        return;
    }

    qint32 inserted = 0;
    for (qint32 i = 1; i <= page_number; ++i) {
        if (i == page_ceiling) {
            log_then_end(QStringLiteral("Complete ..."));
            return;
        }
        if (cancel.load()) {
            log_then_end(QStringLiteral("Cancel By User."));
            return;
        }
        const QString address = page_address(user, i);
        const QString path = temp_page_path();

        view.set_busy(true);
        PageFileCleanup section(view, path);
        try {
            if (!fetcher.fetch_page(address, path)) {
                // A cancel that stopped the download ends the run as a cancel seen between pages.
                if (fetcher.cancelled() || cancel.load()) {
                    end_with_log(QStringLiteral("Cancel By User."));
                    return;
                }
                view.set_busy(false);
                view.add_log(QStringLiteral("Error  : Internet / Username / Limit Request!"));
                view.add_log(QStringLiteral("Reason: ") + fetcher.failure_reason());
                view.dorv_enable();
                return;
            }
            if (!QFile::exists(path)) {
                end_with_log(QStringLiteral("Can't locate the Temp file?!"));
                return;
            }

            TwittPage page(path, fetcher.charset());
            TTwittItem item;
            bool page_had_items = false;
            while (page.next(item)) {
                page_had_items = true;
                view.add_text_line(item.description);
                const QString stored_text = QString(item.description).remove(QLatin1Char('\''));
                // An item without an identifier is the same as one stored only if its user, date
                // and text are the same: an empty identifier would make every later one a duplicate.
                // The check and the insert are one step, so another run into the same archive at the
                // same time cannot store the item a second time.
                const bool added = archive.add_twitt_if_new(user, item.pubDate, stored_text, item.guid);
                const bool known = !added;
                bool duplicate = false;
                if (known) {
                    duplicate = true;
                    if (!view.get_duplicates()) {
                        end_with_log(QStringLiteral("Data Duplicated.Cancel Downloading..."));
                        return;
                    }
                }
                if (duplicate) {
                    view.add_log(QStringLiteral("Data Duplicated."));
                } else {
                    ++inserted;
                    view.add_log(QStringLiteral("Add Twitt."));
                }
                view.set_counter(QStringLiteral("Twitts : ") + QString::number(inserted));
            }
            // A page without items lies past the end of the timeline: asking for the pages after
            // it would only fetch more empty pages.
            if (!page_had_items) {
                end_with_log(QStringLiteral("Compelete."));
                return;
            }
        } catch (const std::exception& e) {
            end_with_log(error_text(e));
            return;
        }
    }
    end_with_log(QStringLiteral("Compelete."));
}
