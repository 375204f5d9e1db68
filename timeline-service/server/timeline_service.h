#pragma once

#include "timeline-service/accounts/account_data.h"
#include "timeline-service/gateway/live_gateway.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// A small stand-in for the public timeline feed: answers
//   GET /statuses/user_timeline/<user>.rss/?page=N
// with one RSS 2.0 page of that user's posts, newest first, and can fail on purpose. A user the
// data folder does not hold can be a live Mastodon or Bluesky account (see set_live).
class TimelineService : public QObject
{
    Q_OBJECT

public:
    enum class Fault
    {
        None,
        Status, // answer with `status` and no page
        Reset,  // reset the connection without an answer
        Stall,  // accept the request and never answer
        Slow,   // answer after `delay_ms`
        NotXml, // a 200 answer whose body is not XML
        Bomb,   // a page that expands an entity a billion times
        Markup, // a page whose third item has elements inside its description
    };
    struct FaultPlan
    {
        Fault kind = Fault::None;
        int count = -1; // how many matching requests get the fault; -1: every one
        int status = 500;
        int page = 0; // only requests for this page; 0: any page
        int delay_ms = 2000;
    };

    explicit TimelineService(QObject* parent = nullptr);
    ~TimelineService() override;

    // Posts may come in any order; pages list them newest first. Adding to a known user adds posts.
    void add_account(const QString& user, QList<TimelinePost> posts);
    QStringList accounts() const;
    // Adds every account of a data folder (see account_data.h); on an error nothing is added.
    bool load_data_folder(const QString& dir, QString* error = nullptr);

    // Returns the port, 0 on failure.
    quint16 listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    QString base_url() const; // "http://127.0.0.1:<port>"

    void set_fault(const FaultPlan& plan);
    // Items per page of a data folder's account. Without it: 20, or as many more as it takes for the
    // tool's pages to hold the whole account.
    void set_page_size(int n);
    int page_size(const QString& user) const;
    // Serves `user@host` and Bluesky handles from the live sources; off until this is called.
    void set_live(const LiveSettings& settings);
    LiveGateway* live() const { return m_live.get(); }
    int request_count() const;

signals:
    // A page request has arrived; emitted before it is answered.
    void page_requested(const QString& user, int page);

private:
    class Server;
    friend class Server;

    void handle(const QHttpServerRequest& request, QTcpSocket* socket);
    QByteArray page_body(const QString& user, int page, bool markup) const;
    bool take_fault(int page, FaultPlan* plan);
    QByteArray unknown_user_body(const QString& user) const;

    std::unique_ptr<Server> m_server;
    QHash<QString, QList<TimelinePost>> m_accounts; // newest first
    FaultPlan m_fault;
    int m_page_size = 0; // 0: as the account needs
    std::unique_ptr<LiveGateway> m_live;
    int m_requests = 0;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_stalled; // kept unanswered until the end
};
