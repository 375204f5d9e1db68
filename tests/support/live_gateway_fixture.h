#pragma once

// What the tests of the service's live side share: a Mastodon and a Bluesky double with their
// accounts, the service in front of them, and readers of the pages it serves.

#include "support/http_get.h"
#include "support/live_doubles.h"
#include "support/live_posts.h"
#include "timeline-service/live/live_source.h"
#include "timeline-service/server/timeline_service.h"

#include <QByteArrayList>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>

// The guids of an RSS page, in order.
QStringList guids(const QByteArray& page);
// The guids of the posts a walk keeps, in order.
QStringList kept_guids(const QList<LivePost>& posts);
// The guids of pages, in order.
QStringList all_guids(const QList<QByteArray>& pages);

// What a page's item says besides its text: guid, pubDate, dc:creator, thr:in-reply-to's ref,
// dc:language, and the address of each file it offers to keep (a group's default, or a lone
// media:content).
struct PageItem
{
    QString guid;
    QString date;
    QString author;
    QString reply_to;
    QStringList languages;
    QStringList kept_files;
};

QList<PageItem> page_items(const QByteArray& page);

// Each item of a page against the post it should be, in order.
void compare_items(const QList<PageItem>& items, const QList<LivePost>& posts);

// "Name: value" lines as an answer's headers.
LiveAnswer answer_with(const QByteArrayList& lines, int status = 200);

// What the process writes to standard error while it lives.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    QString take();

private:
    void restore();
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A certificate for 127.0.0.1 and its key, made for the test.
void tls_identity(QList<QSslCertificate>& certs, QSslKey& key);

// The live settings without a pace: the doubles answer as fast as they are asked.
LiveSettings fast();

// alice@social.example on the Mastodon double (110 posts); alice.bsky.social (30 posts) and
// private.bsky.social, whose author refuses logged-out viewers, on the Bluesky double; and the
// service in front of them once a test starts it. A test class calls set_up() from its init() and
// tear_down() from its cleanup().
class LiveGatewayFixture
{
protected:
    void set_up();
    void tear_down();

    void start_service(LiveSettings live);
    QString page_url(const QString& user, int page) const
    {
        return m_service->base_url() + QStringLiteral("/statuses/user_timeline/") +
               QString::fromLatin1(QUrl::toPercentEncoding(user)) + QStringLiteral(".rss/?page=") +
               QString::number(page);
    }

    // The pages of a walk from `first` to the page past the end, and their guids.
    QList<QByteArray> walk_pages(const QString& user, int first = 1, int last = 1000);

    std::unique_ptr<MastodonDouble> m_mastodon;
    std::unique_ptr<BlueskyDouble> m_bluesky;
    std::unique_ptr<TimelineService> m_service;
    QList<LivePost> m_posts; // alice@social.example, newest first
};
