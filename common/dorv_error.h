#pragma once

#include <QString>

#include <stdexcept>

// The one error type the tool raises for failures it does not plan for: a database that cannot be
// opened, a page that is not XML, a statement that fails. The message is what the log shows.
class DorvError : public std::runtime_error
{
public:
    explicit DorvError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
