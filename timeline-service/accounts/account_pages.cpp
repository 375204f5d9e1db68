/*
 * Holds the posts of each account newest first and cuts them into numbered RSS pages. add_account
 * sorts on every call, which lets page_body take a page as a plain index range whose length
 * page_size decides. Unless a size is set, that length follows the number of posts, so adding
 * posts can move the page borders.
 */
#include "timeline-service/accounts/account_pages.h"

#include "common/page_ceiling.h"
#include "timeline-service/feed/rss_page.h"

#include <QUrl>

#include <algorithm>

namespace {

QString encoded(const QString& user)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(user));
}

} // namespace

void AccountPages::add_account(const QString& user, QList<TimelinePost> posts)
{
    QList<TimelinePost>& all = m_accounts[user];
    all += posts;
    // Posts without a valid time go last. The stable sort keeps posts of equal time in the order
    // they were added, so pages come out the same each time.
    std::stable_sort(all.begin(), all.end(), [](const TimelinePost& a, const TimelinePost& b) {
        if (a.time.isValid() != b.time.isValid())
            return a.time.isValid();
        return a.time > b.time;
    });
}

QStringList AccountPages::accounts() const
{
    QStringList users = m_accounts.keys();
    users.sort();
    return users;
}

void AccountPages::set_page_size(int n)
{
    // At least 1, because 0 in m_page_size stands for "as the account needs".
    m_page_size = std::max(1, n);
}

int AccountPages::page_size(const QString& user) const
{
    if (m_page_size > 0)
        return m_page_size;
    // A longer account than the tool's pages hold at 20 gets longer pages, not a cut.
    const qint64 pages = run_page_limit;
    const qint64 posts = m_accounts.value(user).size();
    // Division rounded up: if the limit were 100 pages, 2050 posts would give (2050 + 99) / 100 =
    // 21 a page.
    return int(std::max<qint64>(20, (posts + pages - 1) / pages));
}

// The guid leaves out the service's address, so an account archived again through another port or
// host is still recognised; the link is where the post would be read.
QByteArray AccountPages::page_body(const QString& user, int page, bool markup, const QString& base_url) const
{
    const QList<TimelinePost>& posts = m_accounts.value(user);
    const int size = page_size(user);
    // Pages count from 1: page 3 at 20 a page covers indexes 40 to 59. The 64-bit product keeps a
    // huge page number from overflowing, and a page past the end has no items.
    const qint64 first = (qint64(page) - 1) * size;
    const qint64 end = std::min<qint64>(first + size, posts.size());

    QList<RssItem> items;
    for (qint64 i = first; i < end; ++i) {
        const TimelinePost& post = posts.at(i);
        const QString status = encoded(user) + QStringLiteral("/statuses/") + encoded(post.id);
        QString link = post.link.isEmpty() ? base_url + QLatin1Char('/') + status : post.link;
        const QString text = post.as_stored ? post.text : user + QStringLiteral(": ") + post.text;
        if (post.guid.isEmpty()) {
            items << RssItem{text, post.time, status, false, link, post.media};
            items.last().languages = post.languages;
            continue;
        }
        // Another feed's identifier; its own address where it is one.
        const QUrl address(post.guid, QUrl::StrictMode);
        const bool web = address.isValid() && !address.host().isEmpty() &&
                         (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"));
        if (post.link.isEmpty() && web)
            link = post.guid;
        items << RssItem{text, post.time, post.guid, false, link, post.media};
        items.last().languages = post.languages;
    }
    RssChannel channel{QStringLiteral("Twitter / ") + user, base_url + QLatin1Char('/') + encoded(user),
                       QStringLiteral("Twitter updates from %1.").arg(user)};
    channel.paging = RssPaging{posts.size(), size, first + 1};
    // The index of the item to break: 2 for three items or more, 1 for two, 0 for one, and -1 for
    // none.
    return rss_page(channel, items, markup && !items.isEmpty() ? std::min<qsizetype>(2, items.size() - 1) : -1);
}
