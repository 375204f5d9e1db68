#pragma once

#include <QString>
#include <QStringList>

// The accounts file of twitts-archive: one user name a line, as typed in the window; blanks around a
// name, blank lines and lines whose first non-blank character is '#' are skipped. False, with the
// reason in `error`, when the file cannot be read.
bool read_accounts_file(const QString& path, QStringList* users, QString* error);
