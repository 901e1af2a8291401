#pragma once

#include "DevService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// The account's side of the service, per signed-in account: credits and checkout
// ("/api/billing", and the checkout page "/checkout" that a browser opens), API keys
// ("/api/keys"), the routing pool ("/api/routes"), privacy and model settings ("/api/settings"),
// and the link unfurler behind the renderer page's pass-through ("/api/unfurl").
class AccountModule : public DevModule {
public:
    struct Key {
        QString id;
        QString name;
        QString secret;
        double createdAt = 0;
        std::optional<double> revokedAt;
    };
    struct Account {
        qint64 balance = 5000;
        bool anonymize = false;
        QStringList disabledModels;
        QList<Key> keys;
    };

    void install(DevService& service) override;

    // Takes `credits` from the balance; false (and nothing taken) when it does not reach.
    bool spend(const QString& account, qint64 credits);
    Account& account(const QString& id) { return m_accounts[id]; }

    bool billingEnabled = true;
    bool keysEnabled = true;
    bool settingsEnabled = true;
    static constexpr double creditUsd = 0.001;
    static constexpr qint64 anonymizeCredits = 2;

    // The model options of the settings and the routing pool.
    static QJsonArray modelOptions();
    static QJsonArray poolModels();

private:
    DevReply billing(const DevRequest& request);
    DevReply checkout(const DevRequest& request);
    DevReply checkoutPage(const DevRequest& request);
    DevReply listKeys(const DevRequest& request);
    DevReply createKey(const DevRequest& request);
    DevReply revokeKey(const DevRequest& request);
    DevReply settings(const DevRequest& request);
    DevReply saveSettings(const DevRequest& request);
    DevReply unfurl(const DevRequest& request);

    DevService* m_service = nullptr;
    QHash<QString, Account> m_accounts;
    QHash<QString, std::pair<QString, qint64>> m_checkouts; // session -> account, credits
    int m_nextKey = 0;
};
