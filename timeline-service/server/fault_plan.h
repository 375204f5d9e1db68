#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class QHttpServerResponder;
class QObject;
class QTcpSocket;

// The ways the service fails on purpose, for the tool's tests and drills.
enum class ServiceFault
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

struct ServiceFaultPlan
{
    ServiceFault kind = ServiceFault::None;
    int count = -1; // how many matching requests get the fault; -1: every one
    int status = 500;
    int page = 0; // only requests for this page; 0: any page
    int delay_ms = 2000;
};

// A fault plan as it plays out over the requests that come.
class FaultDrill
{
public:
    FaultDrill();
    ~FaultDrill();

    void set(const ServiceFaultPlan& plan) { m_plan = plan; }
    // The fault the request for `page` gets, counted off the plan; kind None for none.
    ServiceFaultPlan take(int page);
    // Answers a request the fault's way, and true; false when the fault leaves the request to be
    // answered as ever (None, Markup). A slow fault answers through `answer_later` once its delay is
    // over, unless the connection or `context` is gone by then.
    bool play(const ServiceFaultPlan& fault, QHttpServerResponder& responder, QTcpSocket* socket, QObject* context,
              std::function<void(QHttpServerResponder&)> answer_later);

private:
    ServiceFaultPlan m_plan;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_stalled; // kept unanswered until the end
};
