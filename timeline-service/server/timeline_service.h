#pragma once

#include "timeline-service/accounts/account_pages.h"
#include "timeline-service/feed/read.h"
#include "timeline-service/gateway/live_gateway.h"
#include "timeline-service/server/fault_plan.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// A small stand-in for the public timeline feed: answers
//   GET /statuses/user_timeline/<user>.rss/?page=N
// with one RSS 2.0 page of that user's posts, newest first, and can fail on purpose; and for a live
// account, POST /statuses/recheck/<user> with what its source says now of posts it served before. A user the
// data folder does not hold can be a live Mastodon or Bluesky account (see set_live).
class TimelineService : public QObject
{
    Q_OBJECT

public:
    using Fault = ServiceFault;
    using FaultPlan = ServiceFaultPlan;

    explicit TimelineService(QObject* parent = nullptr);
    ~TimelineService() override;

    // Posts may come in any order; pages list them newest first. Adding to a known user adds posts.
    void add_account(const QString& user, QList<TimelinePost> posts);
    QStringList accounts() const;
    // Adds every account of a data folder (see account_data.h); on an error nothing is added.
    Read<> load_data_folder(const QString& dir);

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
    bool handle_recheck(const QHttpServerRequest& request, QTcpSocket* socket, QHttpServerResponder& responder);
    QByteArray unknown_user_body(const QString& user) const;

    std::unique_ptr<Server> m_server;
    AccountPages m_pages;
    FaultDrill m_faults;
    std::unique_ptr<LiveGateway> m_live;
    int m_requests = 0;
    QHostAddress m_address;
    quint16 m_port = 0;
};
