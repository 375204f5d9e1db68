/*
 * Drives a recheck through stages that only move forward: account, pins, posts, parents, done.
 * start() lays out one result per post and queues the distinct keys; take_batch() then removes
 * from the queue the same keys batch() gave out and fills in their results. The key maps hold
 * indexes into m_results, so that list must keep its order until the next start().
 */
#include "timeline-service/live/batch_recheck.h"

void BatchRecheck::start(const RecheckRequest& request)
{
    m_request = request;
    m_request.posts = request.posts.mid(0, recheck_max_posts);
    m_pins_taken = false;
    m_pinned.clear();
    m_results.clear();
    m_posts_of_key.clear();
    m_replies_to_key.clear();
    m_queue.clear();
    m_parent_keys.clear();
    for (const QString& guid : std::as_const(m_request.posts)) {
        RecheckedPost post;
        post.guid = guid;
        const QString key = key_of(guid);
        if (!key.isEmpty()) {
            // Posts that share a key are asked for once, and the one answer fills each of their
            // results.
            if (!m_posts_of_key.contains(key))
                m_queue.append(key);
            m_posts_of_key[key].append(m_results.size());
        }
        // A post with no key still gets a result, left in its default state. The index stored
        // above is the size before this append, so the two must stay in this order.
        m_results.append(post);
    }
    m_stage = Stage::Account;
    advance();
}

// The tests stand in stage order, so one call can cross several stages: with no pins wanted and an
// empty queue, a known account leads straight to Done.
void BatchRecheck::advance()
{
    if (m_stage == Stage::Account && account_known())
        m_stage = Stage::Pins;
    if (m_stage == Stage::Pins && (!m_request.pins || m_pins_taken))
        m_stage = Stage::Posts;
    if (m_stage == Stage::Posts && m_queue.isEmpty()) {
        m_queue = m_parent_keys;
        m_stage = Stage::Parents;
    }
    if (m_stage == Stage::Parents && m_queue.isEmpty())
        m_stage = Stage::Done;
}

void BatchRecheck::account_ready()
{
    advance();
}

void BatchRecheck::take_pins(const QStringList& pinned)
{
    m_pinned = pinned;
    m_pins_taken = true;
    advance();
}

void BatchRecheck::take_batch(const QHash<QString, FoundPost>& found)
{
    const QStringList asked = batch();
    m_queue.remove(0, asked.size());
    for (const QString& key : asked) {
        const auto it = found.constFind(key);
        if (m_stage == Stage::Parents) {
            for (qsizetype i : m_replies_to_key.value(key)) {
                m_results[i].parent_state = it == found.constEnd() ? RecheckedPost::Gone : RecheckedPost::Present;
                if (it != found.constEnd())
                    m_results[i].parent = it->item;
            }
            continue;
        }
        for (qsizetype i : m_posts_of_key.value(key)) {
            RecheckedPost& post = m_results[i];
            if (it == found.constEnd()) {
                post.state = RecheckedPost::Gone;
                continue;
            }
            post.state = RecheckedPost::Present;
            post.version = it->version;
            post.edited_at = it->edited_at;
            post.item = it->item;
            // The result keeps the guid it was asked under, whatever the source put into the item.
            post.item.guid = post.guid;
            if (it->parent_key.isEmpty() || !m_request.want_parent.contains(post.guid))
                continue;
            if (!m_replies_to_key.contains(it->parent_key))
                m_parent_keys.append(it->parent_key);
            m_replies_to_key[it->parent_key].append(i);
        }
    }
    advance();
}
