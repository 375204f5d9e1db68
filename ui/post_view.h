#pragma once

#include "archive/found_words.h"
#include "archive/post_check.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThreadPool>

#include <atomic>
#include <memory>

class QTextCursor;
class QTextTableCell;

// One file a post showed, as the view shows it: from the kept file when there is one, else a
// placeholder with its address and why it is not kept.
struct ShownMedia
{
    QString address;
    QString type; // StoredMedia::shown_type: "image", "video", "audio" or a MIME type
    QString alt;
    QString file;   // the kept file's full path; empty when it is not kept
    QString reason; // why it is not kept: failed, gone, or not fetched yet
};

// A found post as its reader saw it, every value as stored.
struct ShownPost
{
    QString person; // the account the row was archived from
    QString date;   // as stored
    QString text;   // the post's words, without the "user: " the feed puts before them
    QString address;
    QList<ShownMedia> media;
    QStringList languages = {}; // the languages its source named, in its order
    // The search that found it: what it found in the words and the alt texts is marked.
    QString search;
    SearchMatch match = SearchMatch::Exact;
    // Its row, and what a check of the stored posts learned of it (empty marks: never checked).
    qint64 id = 0;
    PostMarks marks = {};
};

// The first lines the live sources put before a post's words: whose words a repost carries
// ("🔁 @bob@example.social:"). Empty when the words are the account's own.
QString reposted_author(const QString& text);

// The post view of the "Search Twitts" tab. Every stored value goes in as plain text, never as
// markup, each paragraph in its own direction; the pictures come from the kept files alone, and the
// view loads no resource of any kind from anywhere (a document that could be made to name one gets
// nothing). A link opens in the user's browser, and only when it is http or https.
// The words show at once: the kept pictures are read off the UI thread, at the size shown, each a
// placeholder until it is ready; a post left drops what was still to be read for it.
class PostView : public QTextBrowser
{
    Q_OBJECT

public:
    // The widest and tallest a picture is shown; larger ones are scaled down to fit.
    static constexpr int picture_width = 392;
    static constexpr int picture_height = 220;
    // A post shows at most this many of its files, a file at most this much of its address: a feed
    // could name any number, and a layout of them all would keep the window from answering.
    static constexpr qsizetype max_media = 32;
    static constexpr qsizetype max_address_chars = 2048;
    // The most memory one picture's reading may take, in MiB: a file that would need more (a bomb of
    // a few KB that opens to gigapixels) is shown as a file, not a picture.
    static constexpr int picture_allocation_mib = 128;

    explicit PostView(QWidget* parent = nullptr);
    ~PostView() override;

    void show_post(const ShownPost& post);
    void show_nothing();

    // The address a click on a link opens; empty for anything but http and https.
    static QString openable(const QUrl& url);

    // Nothing: the pictures the view shows are in its document already.
    QVariant loadResource(int type, const QUrl& name) override;

    // Pictures of the post shown still being read.
    int pictures_pending() const { return int(m_waiting.size()); }

signals:
    // A link to another version of the post shown was clicked: the row of that version.
    void version_asked(qint64 id);

private:
    // A picture being read: where its placeholder stands, and what to show if it does not read.
    struct Waiting
    {
        QTextCursor at;
        ShownMedia media;
    };

    void add_details(const ShownPost& post);
    void add_parent(const ShownPost& post);
    void add_versions(const ShownPost& post);
    void add_text(const ShownPost& post);
    void add_media(const ShownPost& post);
    static QImage read_picture(const QString& file);
    void add_picture(QTextCursor& at, const QImage& picture);
    void add_placeholder(QTextTableCell& cell, QTextCursor& at, const ShownMedia& media);
    void read_later(QTextCursor& at, const ShownMedia& media);
    void picture_read(quint64 post, int id, const QImage& picture);

    int m_pictures = 0;
    QThreadPool m_readers;
    // The post shown, counted up each time: a picture read for an earlier one is dropped.
    std::shared_ptr<std::atomic<quint64>> m_post = std::make_shared<std::atomic<quint64>>(0);
    QHash<int, Waiting> m_waiting;
};
