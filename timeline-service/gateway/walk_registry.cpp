#include "timeline-service/bluesky/bluesky_source.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/gateway/walk.h"
#include "timeline-service/mastodon/mastodon_source.h"

#include <QRegularExpression>

#include <algorithm>

// The walks the gateway holds: one per account, made by page 1, dropped when idle, when there are
// too many, or when what they keep is too large.

namespace {

constexpr qint64 page_one_retry_ms = 15 * 1000; // page 1 asked again this soon is the tool's retry
// A run asks for its next page within this of its last one, retries and waits for a rate limit
// included: page 1 asked meanwhile is another run of the account, which joins the walk.
constexpr qint64 run_gap_ms = 5 * 60 * 1000;
// Walks kept at once: each holds up to two pages, so this bounds the memory whatever asks.
constexpr int walks_limit = 32;

QString without_at(const QString& user)
{
    return user.startsWith(QLatin1Char('@')) ? user.mid(1) : user;
}

// What a walk keeps between requests: its pages, the posts fetched for its next page, and what it
// and its source remember of the posts and cursors met.
qint64 kept_bytes(const QMap<int, QByteArray>& pages, const QList<LiveItem>& buffer, const SeenSet& seen,
                  const LiveSource& source)
{
    qint64 bytes = seen.bytes() + source.held_bytes();
    for (const QByteArray& page : pages)
        bytes += page.size();
    for (const LiveItem& item : buffer)
        bytes += 2 * (item.text.size() + item.guid.size() + item.link.size());
    return bytes;
}

} // namespace

LiveGateway::Kind LiveGateway::kind_of(const QString& user)
{
    const QString name = without_at(user);
    static const QRegularExpression mastodon(QStringLiteral(
        "^[A-Za-z0-9_]([A-Za-z0-9_.-]{0,62}[A-Za-z0-9_])?@[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:\\d{1,5})?$"));
    static const QRegularExpression handle(
        QStringLiteral("^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression did(QStringLiteral("^did:[a-z]+:[A-Za-z0-9._:%-]{1,2000}$"));
    if (name.contains(QLatin1Char('@')))
        return mastodon.match(name).hasMatch() ? Kind::Mastodon : Kind::None;
    if (name.startsWith(QLatin1String("did:")))
        return did.match(name).hasMatch() ? Kind::Bluesky : Kind::None;
    if (name.contains(QLatin1Char('.')) && name.size() <= 253)
        return handle.match(name).hasMatch() ? Kind::Bluesky : Kind::None;
    return Kind::None;
}

std::shared_ptr<LiveGateway::Walk> LiveGateway::walk_for(const QString& user, int page, qint64 at)
{
    const Kind kind = kind_of(user);
    const QString name = without_at(user);
    const QString key = (kind == Kind::Mastodon ? QStringLiteral("m:") : QStringLiteral("b:")) + name.toLower();

    std::shared_ptr<Walk> walk = m_walks.value(key);
    // Page 1 starts a new walk, unless it is the tool asking again for the page it just failed to get,
    // or another run of the account joining the walk a run is on: both then read the same pages.
    const bool busy = walk && (!walk->waiting.isEmpty() || walk->calling());
    const bool retry = walk && walk->last_page == 1 && at - walk->last_page_at < page_one_retry_ms;
    const bool failed = walk && walk->failure_until > at;
    const bool joined = walk && !walk->end_served && walk->pages.is_kept(1) && at - walk->last_used < run_gap_ms;
    if (page == 1 && walk && !busy && !retry && !failed && !joined)
        walk.reset();
    if (!walk) {
        drop_walks_beyond(walks_limit - 1);
        walk = std::make_shared<Walk>();
        walk->key = key;
        walk->user = user;
        if (kind == Kind::Mastodon)
            walk->source = std::make_unique<MastodonSource>(name, m_settings);
        else
            walk->source = std::make_unique<BlueskySource>(name, m_settings);
        // An account read from another server than its own is another account's posts.
        const QString base = kind == Kind::Mastodon ? m_settings.mastodon_base : m_settings.bluesky_base;
        walk->cache = WalkCachePlace(key + QLatin1Char(' ') + base);
        m_walks.insert(key, walk);
        arm_idle_sweep();
    }
    walk->last_used = at;
    return walk;
}

void LiveGateway::drop_idle_walks()
{
    const qint64 at = now();
    for (auto it = m_walks.begin(); it != m_walks.end();) {
        const Walk& walk = **it;
        if (walk.waiting.isEmpty() && !walk.calling() && at - walk.last_used > m_settings.walk_idle_ms)
            it = m_walks.erase(it);
        else
            ++it;
    }
}

void LiveGateway::drop_walks_beyond(int count)
{
    // The walks used longest ago go first; a walk with a request or a call under way stays.
    while (m_walks.size() > count) {
        auto oldest = m_walks.end();
        for (auto it = m_walks.begin(); it != m_walks.end(); ++it) {
            const Walk& walk = **it;
            if (walk.waiting.isEmpty() && !walk.calling() &&
                (oldest == m_walks.end() || walk.last_used < (*oldest)->last_used))
                oldest = it;
        }
        if (oldest == m_walks.end())
            return;
        m_walks.erase(oldest);
    }
}

qint64 LiveGateway::held_bytes() const
{
    qint64 bytes = 0;
    for (const std::shared_ptr<Walk>& walk : m_walks)
        bytes += kept_bytes(walk->pages.kept(), walk->buffer, walk->seen, *walk->source) + walk->pages.current().size();
    return bytes;
}

void LiveGateway::drop_kept_pages_beyond(qint64 bytes)
{
    qint64 kept = 0;
    for (const std::shared_ptr<Walk>& walk : std::as_const(m_walks))
        kept += kept_bytes(walk->pages.kept(), walk->buffer, walk->seen, *walk->source);
    // A page of a walk in use that nobody is waiting for; the oldest first.
    const auto droppable_page = [](const Walk& walk) {
        for (auto it = walk.pages.kept().begin(); it != walk.pages.kept().end(); ++it) {
            const int number = it.key();
            if (std::none_of(walk.waiting.begin(), walk.waiting.end(),
                             [number](const Pending& p) { return p.page == number; }))
                return number;
        }
        return 0;
    };
    while (kept > bytes) {
        auto oldest = m_walks.end();
        for (auto it = m_walks.begin(); it != m_walks.end(); ++it) {
            const Walk& walk = **it;
            const bool idle = walk.waiting.isEmpty() && !walk.calling();
            const bool droppable = idle ? kept_bytes(walk.pages.kept(), walk.buffer, walk.seen, *walk.source) > 0
                                        : droppable_page(walk) > 0;
            if (droppable && (oldest == m_walks.end() || walk.last_used < (*oldest)->last_used))
                oldest = it;
        }
        if (oldest == m_walks.end())
            return;
        Walk& walk = **oldest;
        // An idle walk goes whole: its next page then walks forward again, as after a restart, and is
        // right. A walk in use loses its oldest page nobody is waiting for.
        if (walk.waiting.isEmpty() && !walk.calling()) {
            kept -= kept_bytes(walk.pages.kept(), walk.buffer, walk.seen, *walk.source);
            m_walks.erase(oldest);
        } else {
            kept -= walk.pages.drop(droppable_page(walk));
        }
    }
}

// Idle walks go when their time is up, not only when the next request comes, so that what they hold
// comes back to the system while nobody asks.
void LiveGateway::arm_idle_sweep()
{
    if (m_sweep_armed || m_walks.isEmpty())
        return;
    const qint64 at = now();
    qint64 due = -1;
    for (const std::shared_ptr<Walk>& walk : std::as_const(m_walks)) {
        const qint64 walk_due = walk->last_used + std::max(0, m_settings.walk_idle_ms) + 1;
        if (due < 0 || walk_due < due)
            due = walk_due;
    }
    m_sweep_armed = true;
    // A walk still busy at its time is looked at again a second later, not in a tight loop.
    m_settings.clock->after(std::max<qint64>(1000, due - at), this, [this] {
        m_sweep_armed = false;
        drop_idle_walks();
        arm_idle_sweep();
    });
}
