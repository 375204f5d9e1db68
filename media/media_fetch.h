#pragma once

#include "media/http_response.h"
#include "media/media_result.h"
#include "media/media_settings.h"
#include "media/media_store.h"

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
    bool take(QByteArrayView data);
    void on_closed();
    bool judge_head();
    bool write_body(QByteArrayView bytes);
    bool open_temp();
    bool keep_text(QByteArrayView bytes);
    void end_of_body();
    void hang_up();
    void finish(MediaResult result);
    void fail(const QString& reason) { finish({MediaResult::Failed, reason}); }
    void write_failed(const QString& reason) { finish({MediaResult::WriteFailed, reason}); }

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

    HttpResponseReader m_answer; // the answer being read

    QByteArray m_pending; // the first bytes, until there are enough to say what the file is
    QString m_type;
    QByteArray m_text;     // the whole file, while it is text (captions), to be checked at its end
    qint64 m_received = 0; // bytes of the body
    std::unique_ptr<MediaTempFile> m_temp;
    std::unique_ptr<QFutureWatcher<MediaResult>> m_sealing; // the sync and rename of a whole download
};
