#pragma once

#include "timeline-service/accounts/account_data.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The data folder's accounts as the numbered RSS pages of the old feed, newest post first.
class AccountPages
{
public:
    // Posts may come in any order; pages list them newest first. Adding to a known user adds posts.
    void add_account(const QString& user, QList<TimelinePost> posts);
    QStringList accounts() const;
    bool contains(const QString& user) const { return m_accounts.contains(user); }

    // Items per page. Without it: 20, or as many more as it takes for the tool's pages to hold the
    // whole account.
    void set_page_size(int n);
    int page_size(const QString& user) const;

    // Page `page` of `user` as served at `base_url`. `markup`: its third item (or its last) gets an
    // element inside its description, a broken page on purpose.
    QByteArray page_body(const QString& user, int page, bool markup, const QString& base_url) const;

private:
    QHash<QString, QList<TimelinePost>> m_accounts; // newest first
    int m_page_size = 0;                            // 0: as the account needs
};
