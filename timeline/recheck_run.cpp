/*
 * Asks a web service what has become of an account's stored posts and writes each answer back into
 * the archive, batch by batch. In recheck_run the archive hands out the posts due, the batch goes
 * out as JSON, and the parsed answer is stored before the next batch is picked. The network calls
 * block their caller by running a local event loop, in which a 50 ms timer polls the cancel flag.
 * mark_pins sends the same kind of request with no posts in it and keeps only the pins. Failures
 * travel as a reason string from the request into the outcome.
 */
#include "timeline/recheck_run.h"

#include "archive/archive.h"
#include "common/dorv_error.h"
#include "common/retry_after.h"
#include "timeline/run_settings.h"
#include "timeline/run_view.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr int posts_per_request = 100; // the service's most
constexpr qint64 answer_limit = 32 * 1024 * 1024;
// Caps what the service may ask for: a Retry-After of 3600 s is waited out as 300 s.
constexpr qint64 longest_wait_s = 300;

// Status 0 means no HTTP status came. A reason can also stand beside a real status, when the
// transfer was cut after the headers had arrived, so a failure message has to look at both.
struct Answer
{
    int status = 0;
    QByteArray body;
    QString reason; // without an answer: why
    // -1 means no wait was named; 0 is a valid wait and leads to another request at once.
    qint64 retry_after_s = -1;
    bool cancelled = false;
};

// Blocks for about ms while events still run, and returns false if cancelled. Time is checked on
// each 50 ms tick, so a wait of 120 ms ends near 150 ms.
bool wait_or_cancel(qint64 ms, const std::atomic<bool>& cancel)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (cancel.load() || waited.elapsed() >= ms)
            loop.quit();
    });
    tick.start(50);
    // User input stays queued while the loop runs, so a click cannot start other work in the
    // middle of the wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !cancel.load();
}

// One request, on the calling thread, bounded in size and time; `cancel` aborts it.
Answer post_json(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body, int timeout_ms,
                 const std::atomic<bool>& cancel)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect is not followed: its 3xx status comes back as the answer, and callers take
    // anything but 200 as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    Answer answer;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // Reads at most one byte past the limit, which is enough to tell a body that is too large
        // from one that just fits, without holding more of it in memory.
        answer.body += reply->read(answer_limit + 1 - answer.body.size());
        if (answer.body.size() > answer_limit) {
            answer.reason = QStringLiteral("the answer is larger than %1 bytes").arg(answer_limit);
            reply->abort();
        }
    });
    QElapsedTimer started;
    started.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (cancel.load()) {
            answer.cancelled = true;
            // Aborting makes the reply emit finished, which quits the loop, so cancel, timeout and
            // an oversized body all leave by the same way as a normal end.
            reply->abort();
        } else if (started.elapsed() > timeout_ms) {
            answer.reason = QStringLiteral("the answer did not come within %1 s").arg(timeout_ms / 1000);
            reply->abort();
        }
    });
    tick.start(50);
    // A reply that has already finished will not emit the signal again, so entering the loop then
    // would wait for a quit that never comes.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Takes the bytes readyRead did not deliver, under the same cap. The body never exceeds the
    // limit plus one, so the length given to left() cannot be negative.
    answer.body += reply->readAll().left(answer_limit + 1 - answer.body.size());
    // Without a status the attribute is an invalid QVariant, which toInt() turns into the 0 that
    // callers test for.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0 && answer.reason.isEmpty())
        answer.reason = reply->errorString();
    // The current time is passed along because Retry-After may be a date instead of a number of
    // seconds. Fractions are dropped: 2500 ms becomes 2 s.
    if (const qint64 ms = retry_after_ms(reply->rawHeader("Retry-After"), QDateTime::currentMSecsSinceEpoch()); ms >= 0)
        answer.retry_after_s = ms / 1000;
    return answer;
}

QString answer_failure(const Answer& answer)
{
    if (answer.status == 0 || !answer.reason.isEmpty())
        return answer.reason;
    // Only the first line of an error body goes into the log, at most 200 characters; cutting to
    // 400 bytes first avoids decoding a large body.
    const QString line = QString::fromUtf8(answer.body.left(400)).section(QLatin1Char('\n'), 0, 0).left(200);
    return QStringLiteral("HTTP %1: %2").arg(QString::number(answer.status), line);
}

CheckedPost checked_post(const QJsonObject& object)
{
    CheckedPost post;
    post.post = object.value(QLatin1String("guid")).toString();
    const QString state = object.value(QLatin1String("state")).toString();
    // Any other word, or a missing state, gives Unchecked, so an answer that is not understood
    // never marks a post as gone.
    post.state = state == QLatin1String("present") ? CheckedPost::Present
                 : state == QLatin1String("gone")  ? CheckedPost::Gone
                                                   : CheckedPost::Unchecked;
    post.version = object.value(QLatin1String("version")).toString();
    post.edited_at = object.value(QLatin1String("edited_at")).toString();
    post.date = object.value(QLatin1String("date")).toString();
    post.text = object.value(QLatin1String("text")).toString();
    post.link = object.value(QLatin1String("link")).toString();
    // A missing parent reads as an empty object, matches neither state below and leaves the parent
    // fields at their defaults.
    const QJsonObject parent = object.value(QLatin1String("parent")).toObject();
    const QString parent_state = parent.value(QLatin1String("state")).toString();
    if (parent_state == QLatin1String("present")) {
        post.parent_state = CheckedPost::ParentKept;
        post.parent_guid = parent.value(QLatin1String("guid")).toString();
        post.parent_author = parent.value(QLatin1String("author")).toString();
        post.parent_date = parent.value(QLatin1String("date")).toString();
        post.parent_text = parent.value(QLatin1String("text")).toString();
        post.parent_link = parent.value(QLatin1String("link")).toString();
    } else if (parent_state == QLatin1String("gone")) {
        post.parent_state = CheckedPost::ParentGone;
    }
    return post;
}

// The person is percent-encoded to stay a single path segment: name@host becomes name%40host, and
// a slash becomes %2F.
QUrl recheck_address(const RunSettings& settings, const QString& person)
{
    return QUrl(settings.timeline_base + QStringLiteral("/statuses/recheck/") +
                QString::fromLatin1(QUrl::toPercentEncoding(person)));
}

// want_parent repeats the ids of those posts whose parent is wanted. Posts A and B, with only B
// wanting its parent, give posts [A, B] and want_parent [B]. An empty list still yields both
// arrays, as a request for pins alone needs.
QByteArray request_body(const QList<PostToCheck>& posts, bool pins)
{
    QJsonArray asked;
    QJsonArray want_parent;
    for (const PostToCheck& post : posts) {
        asked.append(post.post);
        if (post.want_parent)
            want_parent.append(post.post);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("posts"), asked},
                                     {QStringLiteral("want_parent"), want_parent},
                                     {QStringLiteral("pins"), pins}})
        .toJson(QJsonDocument::Compact);
}

// One request, with the waits the service asks for (503 and Retry-After) sat out, cancellably.
Answer ask(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body, const RecheckOptions& options,
           const std::atomic<bool>& cancel, RunView& view)
{
    for (int waits = 0;; ++waits) {
        Answer answer = post_json(network, url, body, options.answer_timeout_ms, cancel);
        // Only a 503 that names a wait is retried. With most_waits at 3 there are at most four
        // requests, and the fourth 503 goes back to the caller as a failure.
        if (answer.cancelled || answer.status != 503 || answer.retry_after_s < 0 || waits >= options.most_waits)
            return answer;
        const qint64 wait_s = std::min(answer.retry_after_s, longest_wait_s);
        view.add_log(QStringLiteral("The service asks to wait %1 s before the next posts are checked.").arg(wait_s));
        if (!wait_or_cancel(wait_s * 1000, cancel)) {
            // Turns the 503 in hand into a cancellation, so that the run ends as cancelled and not
            // as failed.
            answer.cancelled = true;
            return answer;
        }
    }
}

} // namespace

bool is_live_account(const QString& person)
{
    QString name = person.trimmed();
    if (name.startsWith(QLatin1Char('@')))
        name.remove(0, 1);
    // Tested before the other forms, since a DID needs neither an @ nor a dot.
    if (name.startsWith(QLatin1String("did:")))
        return true;
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    // Needs text on both sides of a single @: a@b passes, while a@ and a@b@c do not. A leading @
    // is already gone, so @a@b passes too.
    if (at >= 0)
        return at > 0 && at + 1 < name.size() && name.indexOf(QLatin1Char('@'), at + 1) < 0;
    return name.contains(QLatin1Char('.')) && !name.startsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char('.'));
}

std::optional<RecheckAnswer> read_recheck_answer(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QLatin1String("posts")).isArray())
        return std::nullopt;
    RecheckAnswer answer;
    for (const QJsonValue& value : doc.object().value(QLatin1String("posts")).toArray())
        answer.posts.append(checked_post(value.toObject()));
    const QJsonValue pinned = doc.object().value(QLatin1String("pinned"));
    // No list leaves pinned unset, meaning the service did not say; an empty list is set and means
    // nothing is pinned.
    if (pinned.isArray()) {
        QStringList list;
        for (const QJsonValue& value : pinned.toArray())
            list << value.toString();
        answer.pinned = list;
    }
    return answer;
}

RecheckOutcome recheck_run(const RunSettings& settings, RunView& view, TwittArchive& archive, const QString& person,
                           const std::atomic<bool>& cancel, const RecheckOptions& options)
{
    // The outcome starts as failed, so the failure returns below only have to fill in the reason.
    RecheckOutcome outcome;
    QNetworkAccessManager network;
    const QUrl url = recheck_address(settings, person);
    try {
        archive.archive_open();
        outcome.due = archive.begin_recheck(person, options.older_than);
        view.add_log(QStringLiteral("Checking %1 stored posts of %2 again.").arg(outcome.due).arg(person));
        bool pins = true;
        for (;;) {
            if (cancel.load()) {
                outcome.end = RecheckOutcome::cancelled;
                return outcome;
            }
            const QList<PostToCheck> posts = archive.posts_to_recheck(person, posts_per_request);
            // With no posts due, the first turn still sends a request, for the pins. With 250 due,
            // batches of 100, 100 and 50 go out, and the empty batch after them ends the loop.
            if (posts.isEmpty() && !pins)
                break;
            const Answer answer = ask(network, url, request_body(posts, pins), options, cancel, view);
            if (answer.cancelled) {
                outcome.end = RecheckOutcome::cancelled;
                return outcome;
            }
            const std::optional<RecheckAnswer> read =
                answer.status == 200 ? read_recheck_answer(answer.body) : std::nullopt;
            if (!read) {
                outcome.reason = answer.status == 200 ? QStringLiteral("the service's answer cannot be read")
                                                      : answer_failure(answer);
                return outcome;
            }
            // A post the answer leaves out counts as asked and learned nothing, so that no recheck asks
            // about it for ever.
            QList<CheckedPost> learned = read->posts;
            QSet<QString> answered;
            for (const CheckedPost& post : learned)
                answered.insert(post.post);
            for (const PostToCheck& post : posts) {
                if (answered.contains(post.post))
                    continue;
                CheckedPost unanswered;
                unanswered.post = post.post;
                learned.append(unanswered);
            }
            // Stored before asked is raised: if the archive throws here, the counts in the outcome
            // cover only batches that were stored.
            outcome.counts += archive.apply_recheck(person, learned, read->pinned, QDateTime::currentSecsSinceEpoch());
            pins = false;
            outcome.asked += int(posts.size());
            view.set_counter(
                QStringLiteral("Checked %1 of %2 posts of %3").arg(outcome.asked).arg(outcome.due).arg(person));
            if (posts.isEmpty())
                break;
        }
    } catch (const DorvError& error) {
        outcome.reason = error.message();
        return outcome;
    }
    outcome.end = RecheckOutcome::complete;
    return outcome;
}

// Calls post_json directly, so a 503 is not waited out but ends as a failure, and with a cancel
// flag that stays false only the 60 s limit cuts the request short.
RecheckOutcome mark_pins(const RunSettings& settings, TwittArchive& archive, const QString& person)
{
    RecheckOutcome outcome;
    QNetworkAccessManager network;
    const std::atomic<bool> never{false};
    const Answer answer = post_json(network, recheck_address(settings, person), request_body({}, true), 60000, never);
    const std::optional<RecheckAnswer> read = answer.status == 200 ? read_recheck_answer(answer.body) : std::nullopt;
    // Here an answer without a pinned list is a failure, unlike in recheck_run, because the pins
    // are all that was asked for. The check also guards the dereference below.
    if (!read || !read->pinned) {
        outcome.reason =
            answer.status == 200 ? QStringLiteral("the service's answer cannot be read") : answer_failure(answer);
        return outcome;
    }
    try {
        archive.archive_open();
        archive.apply_pins(person, *read->pinned);
    } catch (const DorvError& error) {
        outcome.reason = error.message();
        return outcome;
    }
    outcome.end = RecheckOutcome::complete;
    return outcome;
}

QString recheck_end_line(const QString& person, const RecheckOutcome& outcome)
{
    const RecheckCounts& c = outcome.counts;
    const QString counts =
        QStringLiteral("%1 of %2 posts checked: %3 newly gone at the source, %4 back, %5 new versions, %6 parents "
                       "kept, %7 pins changed")
            .arg(outcome.asked)
            .arg(outcome.due)
            .arg(c.gone)
            .arg(c.back)
            .arg(c.edited)
            .arg(c.parents)
            .arg(c.pins);
    switch (outcome.end) {
    case RecheckOutcome::complete:
        return QStringLiteral("Recheck of %1 done; %2.").arg(person, counts);
    case RecheckOutcome::cancelled:
        return QStringLiteral("Recheck of %1 cancelled; %2. The next recheck goes on from there.").arg(person, counts);
    case RecheckOutcome::failed:
        break;
    }
    // Passing all three texts to one arg() call fills them in a single pass, so a %1 inside the
    // service's reason is not mistaken for a placeholder.
    return QStringLiteral("Recheck of %1 stopped: %2; %3. Nothing of the failed request was marked.")
        .arg(person, outcome.reason, counts);
}
