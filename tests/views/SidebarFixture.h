#pragma once

// The sidebar's tests on the shared view fixture: time stands at Sunday 15 March 2026, 10:00
// UTC, the locale is American English, every test has an account of its own (the service and
// the files outlive a test), and a model opens once its first syncs are done.

#include "ViewFixture.h"

#include "store/ChatSync.h"
#include "store/FolderDocument.h"
#include "store/FolderStore.h"
#include "support/Json.h"

#include <QFile>
#include <QLocale>
#include <QTest>
#include <ctime>

namespace viewtest {

inline const double fixedNow = 1773568800000.0;
inline constexpr double hour = 3600'000.0;
inline constexpr double day = 24 * hour;

inline tesmor::ChatMessage message(const QString& role, const QString& content) {
    return tesmor::ChatMessage{tesmor::IDs::make(), role, content, {}, {}, {}, {}, {}, {}};
}

class SidebarFixture : public ViewFixture {
public:
    // Once per test class.
    bool startOnce() {
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        clock.setWallMs(fixedNow);
        return start();
    }

    // Before each test: a new account name, no model, nothing collapsed.
    void reset() {
        model.reset();
        service.clearScripts();
        service.clearRequests();
        preferences->setCollapsedFolders({});
        preferences->setSettingsTab(QStringLiteral("general"));
        account = QStringLiteral("user%1").arg(++m_accounts);
    }

    // The account's session, chats and folders, as a previous run left them.
    void seed(const QList<tesmor::Chat>& chats, const tesmor::FolderDocument& folders = {}) {
        seedSession(account, account);
        QVERIFY(seedChats(account, sorted(chats)));
        QFile file(tesmor::ChatStore::accountFile(chatsDir(), account, ".folders.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tesmor::encodeJson(folders.toJson()));
    }

    // The model, signed in from the seeded session, once the syncs asked for at sign-in are
    // done.
    tesmor::AppModel* open() {
        makeModel();
        const bool settled = QTest::qWaitFor(
            [&] {
                return service.countOf("GET", "/api/chats") > 0 &&
                       service.countOf("PUT", "/api/folders") > 0 && !model->sync()->isRunning() &&
                       !model->folders()->isSyncing();
            },
            10000);
        if (!settled)
            qWarning("the first syncs did not settle");
        return model.get();
    }

    static tesmor::FolderDocument folders(const QList<std::pair<QString, QString>>& idsAndNames,
                                          const QHash<QString, QString>& filed = {}) {
        tesmor::FolderDocument doc;
        double order = 0;
        for (const auto& [id, name] : idsAndNames)
            doc.folders.append(tesmor::Folder{id, name, order++, fixedNow - day, fixedNow - day});
        for (auto it = filed.cbegin(); it != filed.cend(); ++it)
            doc.assignments.append(tesmor::FolderAssignment{it.key(), it.value(), fixedNow - day});
        return doc;
    }

    QString account;

private:
    static QList<tesmor::Chat> sorted(QList<tesmor::Chat> chats) {
        std::stable_sort(chats.begin(), chats.end(), [](const tesmor::Chat& a, const tesmor::Chat& b) {
            return a.updatedAt > b.updatedAt;
        });
        return chats;
    }

    int m_accounts = 0;
};

} // namespace viewtest
