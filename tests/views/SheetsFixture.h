#pragma once

// Shared by the sheet and settings tests: the real application model against the development
// service, signed in from a session a previous run left in the keychain, with its stores in a
// temporary folder, and a link opener that records what it is given.

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/AuthTestSupport.h"
#include "auth/SecretStore.h"
#include "common/TestSupport.h"
#include "devservice/AccountModule.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "views/PendingShell.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace sheettest {

class Fixture {
public:
    DevService service;
    std::unique_ptr<QTemporaryDir> dir;
    tesmor::MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    tesmor::ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};
    std::unique_ptr<tesmor::AppModel> model;
    QList<QUrl> opened; // what the link opener was asked to open

    bool start() {
        if (!service.start())
            return false;
        tesmor::Config::setAddresses(service.baseUrl(), service.url("/functions/v1/oauth"),
                                     service.url("/oauth/authorize"));
        tesmor::pending::linkOpener() = [this](const QUrl& url) { opened.append(url); };
        return true;
    }

    AccountModule* accounts() { return service.module<AccountModule>(); }
    IdentityModule* identity() { return service.module<IdentityModule>(); }

    // A fresh model, signed in as `sub` (or signed out when `sub` is empty), with empty stores.
    void makeModel(const QString& sub = QStringLiteral("alice")) {
        model.reset();
        dir = std::make_unique<QTemporaryDir>();
        secrets.items.clear();
        opened.clear();
        service.clearScripts();
        if (!sub.isEmpty()) {
            const QJsonObject profile{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}};
            identity()->setProfile(profile);
            authtest::seedSession(secrets, service, clock, sub, 3600 * 1000.0, true, profile);
        }
        tesmor::AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.clock = &clock;
        services.chatsDirectory = dir->filePath("Chats");
        services.filesDirectory = dir->filePath("Files");
        model = std::make_unique<tesmor::AppModel>(services);
        service.clearRequests();
    }

    // Requests the service received for `method` and `path` from the signed-in account.
    QList<DevRequest> sent(const QByteArray& method, const QString& path) const {
        return service.requestsTo(method, path);
    }
};

// A stored chat with one exchange per route (an absent route: an answer without one).
inline tesmor::Chat chatWithAnswers(const QString& id, const QList<std::optional<QJsonValue>>& routes) {
    tesmor::Chat chat{id, "chat " + id, 1000, 1000, {}};
    for (const auto& route : routes) {
        chat.messages.append({tesmor::IDs::make(), "user", "question", {}, {}, {}, {}, {}, {}});
        chat.messages.append({tesmor::IDs::make(), "assistant", "answer", {}, route, {}, {}, {}, {}});
    }
    return chat;
}

} // namespace sheettest
