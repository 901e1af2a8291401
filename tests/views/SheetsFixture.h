#pragma once

// Shared by the sheet and settings tests: the views' fixture with a link opener that records
// what it is given, and a fresh model per test, signed in from a session a previous run left in
// the keychain (or signed out), over empty stores.

#include "ViewFixture.h"
#include "app/appmodel_fixture.h"
#include "devservice/AccountModule.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace sheettest {

class Fixture : public viewtest::ViewFixture {
public:
    apptest::RecordingLinks recordedLinks;
    QList<QUrl>& opened = recordedLinks.opened; // what the model handed to the desktop

    bool start() {
        links = &recordedLinks;
        return ViewFixture::start();
    }

    AccountModule* accounts() { return service.module<AccountModule>(); }

    // A fresh model, signed in as `sub` (or signed out when `sub` is empty), with empty stores.
    void makeModel(const QString& sub = QStringLiteral("alice")) {
        model.reset();
        QDir(chatsDir()).removeRecursively();
        secrets.items.clear();
        opened.clear();
        service.clearScripts();
        if (!sub.isEmpty())
            seedSession(sub, sub);
        ViewFixture::makeModel();
        service.clearRequests();
    }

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
