#pragma once

// A signed-in application model on the development service, for the view tests: its stores in
// a temporary folder that holds the chats and folders a previous run left, its clock manual,
// and its first syncs settled before the test goes on.

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/AuthTestSupport.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "support/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace viewtest {

// Sunday 15 March 2026, 10:00 UTC: the tests run in UTC with American English.
inline const double fixedNow = 1773568800000.0;

inline tesmor::ChatMessage message(const QString& role, const QString& content) {
    return tesmor::ChatMessage{tesmor::IDs::make(), role, content, {}, {}, {}, {}, {}, {}};
}

inline tesmor::Chat chat(const QString& id, const QString& title, double updatedAt,
                         const QStringList& contents = {}) {
    tesmor::Chat c{id, title, updatedAt, updatedAt, {}};
    for (int i = 0; i < contents.size(); ++i)
        c.messages.append(message(i % 2 ? "assistant" : "user", contents[i]));
    return c;
}

inline constexpr double hour = 3600'000.0;
inline constexpr double day = 24 * hour;

class AppFixture {
public:
    DevService service;
    tesmor::MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    tesmor::ManualClock clock{fixedNow};
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<tesmor::AppModel> model;

    // Once per test class: the service, the addresses, UTC, en_US and private settings.
    bool startOnce() {
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCoreApplication::setOrganizationName("TesmorTests");
        QCoreApplication::setApplicationName(QCoreApplication::applicationName());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        if (!service.start())
            return false;
        tesmor::Config::setAddresses(service.baseUrl(), service.url("/functions/v1/oauth"),
                                     service.url("/oauth/authorize"));
        return true;
    }

    // Before each test: no model, no files, no settings, no scripts.
    void reset() {
        model.reset();
        dir = std::make_unique<QTemporaryDir>();
        secrets.items.clear();
        service.clearScripts();
        service.clearRequests();
        QSettings().clear();
    }

    QString chatsDir() const { return dir->filePath("Chats"); }

    // Leaves `sub`'s chats and folders on disk and its session in the keychain.
    void seed(const QString& sub, const QList<tesmor::Chat>& chats,
              const tesmor::FolderDocument& folders = {}) {
        service.module<IdentityModule>()->setProfile(
            QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}});
        authtest::seedSession(secrets, service, clock, sub, 3600'000, true,
                              QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}});
        QString error;
        QList<tesmor::Chat> sorted = chats;
        std::stable_sort(sorted.begin(), sorted.end(), [](const tesmor::Chat& a, const tesmor::Chat& b) {
            return a.updatedAt > b.updatedAt;
        });
        QVERIFY(
            tesmor::writeChatsFile(tesmor::ChatStore::accountFile(chatsDir(), sub, ".json"), sorted, &error));
        QFile file(tesmor::ChatStore::accountFile(chatsDir(), sub, ".folders.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tesmor::encodeJson(folders.toJson()));
    }

    // The model, signed in from the seeded session, once its first syncs are done.
    tesmor::AppModel* open() {
        tesmor::AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.clock = &clock;
        services.chatsDirectory = chatsDir();
        services.filesDirectory = dir->filePath("Files");
        model = std::make_unique<tesmor::AppModel>(services);
        settle();
        return model.get();
    }

    // Waits until the syncs asked for at sign-in have finished.
    void settle() {
        const bool settled = QTest::qWaitFor(
            [&] {
                return service.countOf("GET", "/api/chats") > 0 &&
                       service.countOf("PUT", "/api/folders") > 0 && !model->sync()->isRunning() &&
                       !model->folders()->isSyncing();
            },
            10000);
        QVERIFY(settled);
    }

    static tesmor::FolderDocument folders(const QList<std::pair<QString, QString>>& idsAndNames,
                                          const QHash<QString, QString>& filed = {}) {
        tesmor::FolderDocument doc;
        double order = 0;
        for (const auto& [id, name] : idsAndNames) {
            doc.folders.append(tesmor::Folder{id, name, order, fixedNow - day, fixedNow - day});
            ++order;
        }
        for (auto it = filed.cbegin(); it != filed.cend(); ++it)
            doc.assignments.append(tesmor::FolderAssignment{it.key(), it.value(), fixedNow - day});
        return doc;
    }

private:
    QTemporaryDir settingsDir;
};

} // namespace viewtest
