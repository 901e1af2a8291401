#pragma once

#include "DevService.h"

#include <QHash>
#include <QJsonObject>

// The service's chat history, per signed-in account: "/api/chats" with the conflict rules the
// client relies on.
//
// - A put newer than the stored copy, or at the same time, is saved.
// - A put older than the stored copy is answered with the stored copy.
// - A put not newer than a deletion is answered "deleted"; a newer one brings the chat back.
// - A deletion older than the stored copy leaves the chat alone.
class HistoryModule : public DevModule {
public:
    struct Stored {
        QJsonObject chat; // the last saved wire chat
        double updatedAt = 0;
        bool deleted = false; // a tombstone: `updatedAt` is then the time of the deletion
    };

    void install(DevService& service) override;

    // For tests and the demo.
    QHash<QString, Stored> chatsOf(const QString& account) const { return m_accounts.value(account); }
    void setStored(const QString& account, const QString& id, Stored stored) {
        m_accounts[account][id] = stored;
    }
    void setEnabled(bool enabled) { m_enabled = enabled; }

private:
    DevReply list(const DevRequest& request);
    DevReply get(const DevRequest& request);
    DevReply put(const DevRequest& request);
    DevReply remove(const DevRequest& request);

    QHash<QString, QHash<QString, Stored>> m_accounts;
    bool m_enabled = true;
};
