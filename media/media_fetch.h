#pragma once

#include "media/content_hash.h"
#include "media/media_result.h"
#include "media/media_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpSocket;

// One file fetched from its address into `folder` (the media folder), over HTTP/1.1 of its own
// rather than QNetworkAccessManager, so that the address connected to is the one checked: the name
// is resolved here, each address checked (non_public_reason), and the socket connects to that
// address, TLS checking the certificate against the host's name. Redirects are followed the same
// way, each checked again. The body streams into a temporary file in folder/tmp while it is hashed;
// it is synced and renamed to folder/ab/cd/<sha256> at the end, so a kill at any moment leaves no
// half file under a real name. Lives on the thread that starts it; `done` is called once.
class MediaFetch : public QObject
{
public:
    MediaFetch(QString url, QString folder, MediaLimits limits, std::function<void(const MediaResult&)> done,
               QObject* parent = nullptr);
    ~MediaFetch() override;

    void set_done(std::function<void(const MediaResult&)> done) { m_done = std::move(done); }
    void start();
    // Ends the download at once as Interrupted; its temporary file goes.
    void abort();

private:
    void begin_hop(const QUrl& url);
    QString refusal(const QHostAddress& address) const;
    void connect_to(const QHostAddress& address);
    void on_ready_read();
    void on_closed();
    bool parse_head();
    bool take_body(const char* data, qsizetype size);
    bool write_body(const char* data, qsizetype size);
    bool open_temp();
    bool write_temp(const char* data, qsizetype size);
    bool end_of_body();
    void hang_up();
    void finish(MediaResult result);
    void fail(const QString& reason) { finish({MediaResult::Failed, reason}); }
    void drop_temp();

    QString m_url;
    QString m_folder;
    MediaLimits m_limits;
    std::function<void(const MediaResult&)> m_done;
    bool m_finished = false;

    QUrl m_hop;
    int m_redirects = 0;
    int m_lookup_id = -1;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_stall;
    QTimer m_deadline;

    // The answer being read.
    QByteArray m_buffer;
    bool m_head_read = false;
    int m_status = 0;
    qint64 m_length = -1; // Content-Length, -1 when not given
    bool m_chunked = false;
    qint64 m_chunk_left = -1; // -1: a chunk's size line is next
    bool m_body_done = false;
    QByteArray m_location, m_retry_after;

    QByteArray m_pending; // the first bytes, until there are enough to say what the file is
    QString m_type;
    qint64 m_received = 0; // bytes of the body
    std::unique_ptr<QFile> m_temp;
    ContentHash m_hash;
    qint64 m_written = 0;
    std::unique_ptr<QFutureWatcher<MediaResult>> m_sealing; // the sync and rename of a whole download
};
