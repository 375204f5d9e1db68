#pragma once

#include "timeline-service/live/recheck_source.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What a batch call found of one post it asked for.
struct FoundPost
{
    QString version;
    QString edited_at;
    LiveItem item;
    // The key of the post it answers, when that is someone else's; empty otherwise.
    QString parent_key = {};
};

// What both sources' rechecks share: the account's look-ups first, then its pinned posts when
// asked, then the posts in batches, then in batches too the posts the replies answer. A post a batch
// answer leaves out is gone; a request that fails on the way learns nothing.
class BatchRecheck : public RecheckSource
{
public:
    void start(const RecheckRequest& request) override;
    bool done() const override { return m_stage == Stage::Done; }
    QList<RecheckedPost> results() const override { return m_results; }
    QStringList pinned() const override { return m_pinned; }

protected:
    enum class Stage
    {
        Account, // the look-ups that say where the account is
        Pins,
        Posts,
        Parents,
        Done,
    };
    explicit BatchRecheck(int batch_size) : m_batch_size(batch_size) {}

    // The key the source asks a post by (Mastodon's status id, Bluesky's at:// address); empty for a
    // post it cannot be asked about.
    virtual QString key_of(const QString& guid) const = 0;
    virtual bool account_known() const = 0;

    Stage stage() const { return m_stage; }
    bool parents_stage() const { return m_stage == Stage::Parents; }
    // The keys the next batch call asks for.
    QStringList batch() const { return m_queue.mid(0, m_batch_size); }
    // The answer to the batch call of batch(): what it found, by key; the others of the batch are gone.
    void take_batch(const QHash<QString, FoundPost>& found);
    void set_batch_size(int size) { m_batch_size = size; }
    // Moves on once the look-ups are made (and, where they give the pins, with them).
    void account_ready();
    void take_pins(const QStringList& pinned);

private:
    void advance();

    int m_batch_size;
    Stage m_stage = Stage::Done;
    RecheckRequest m_request;
    bool m_pins_taken = false;
    QStringList m_pinned;
    QList<RecheckedPost> m_results;
    QHash<QString, QList<qsizetype>> m_posts_of_key;   // the results a post's key stands for
    QHash<QString, QList<qsizetype>> m_replies_to_key; // the results whose parent a key is
    QStringList m_queue;                               // keys still to ask for, this stage
    QStringList m_parent_keys;                         // parents to ask for after the posts
};
