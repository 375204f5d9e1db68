/*
 * Catches exceptions at the edge of event delivery and turns them into a signal on the current
 * TApplicationEvents. DorvApplication::notify passes events through dorv_guarded, which hands the
 * message to raise().
 */
#include "ui/dorv_application.h"

#include <QDebug>
#include <QPointer>

#include <exception>

namespace {

QPointer<TApplicationEvents>& current_route()
{
    // A QPointer turns null when its object is destroyed, so raise() then falls back to the debug
    // output; an older instance does not take over again.
    static QPointer<TApplicationEvents> route;
    return route;
}

} // namespace

TApplicationEvents::TApplicationEvents(QObject* parent) : QObject(parent)
{
    current_route() = this;
}

TApplicationEvents::~TApplicationEvents() = default;

void TApplicationEvents::raise(const QString& message)
{
    if (TApplicationEvents* route = current_route())
        emit route->exception(message);
    else
        qWarning().noquote() << message;
}

void dorv_guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        TApplicationEvents::raise(QString::fromUtf8(e.what()));
    } catch (...) {
        TApplicationEvents::raise(QStringLiteral("Unknown error"));
    }
}

DorvApplication::DorvApplication(int& argc, char** argv) : QApplication(argc, argv)
{}

bool DorvApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when the handler throws.
    bool handled = false;
    dorv_guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
