#include "ViewFixture.h"

#include "api/Wire.h"
#include "common/ProgramSession.h"
#include "devservice/HistoryModule.h"
#include "store/FolderStore.h"
#include "views/Lifecycle.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <csignal>

using namespace tesmor;

namespace {

// The chats of a chats file as they are on disk, read raw (a store would repair them).
QJsonArray chatsOnDisk(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

QString titleOnDisk(const QString& path, const QString& id) {
    for (const QJsonValue chat : chatsOnDisk(path))
        if (chat.toObject().value("id").toString() == id)
            return chat.toObject().value("title").toString();
    return {};
}

} // namespace

// How the program ends: every quit writes the stores out, whether or not the window was ever
// shown, and a signal is a quit even when it comes before the event loop runs.
class TestLifecycle : public QObject {
    Q_OBJECT

    // Lives as long as this process: the keychain library's connection to the session's bus
    // ends the process (a SIGTERM of its own) when that bus goes away under it.
    std::unique_ptr<testsupport::ProgramSession> session = std::make_unique<testsupport::ProgramSession>();

private slots:
    // The program's first run under the real keyring comes first, before this process has used
    // D-Bus for anything else.
    void terminatedJustAfterARenameKeepsTheTitle() {
        const QString program = testsupport::ProgramSession::program();
        QVERIFY2(!program.isEmpty(), "TESMOR_PROGRAM must name the built program");
        QString why;
        if (!session->start(&why))
            QSKIP(qPrintable(why));
        session->joinBus();
        DevService service;
        QVERIFY(service.start());
        QVERIFY(session->storeSession(service, "alice", viewtest::ViewFixture::profileOf("alice", "Alice")));

        // Alice's chat on this computer, and at the service, where another device renamed it.
        const double t0 = double(QDateTime::currentMSecsSinceEpoch()) - 3600 * 1000.0;
        Chat chat{"chatkeep0001",
                  "Before",
                  t0,
                  t0,
                  {ChatMessage{IDs::make(), "user", "hello", {}, {}, {}, {}, {}, {}}}};
        const QString file = ChatStore::accountFile(session->chatsDirectory(), "alice", ".json");
        QString error;
        QVERIFY(QDir().mkpath(session->chatsDirectory()));
        QVERIFY(writeChatsFile(file, {chat}, &error));
        Chat renamed = chat;
        renamed.title = "Renamed on another device";
        renamed.updatedAt = t0 + 60 * 1000.0;
        service.module<HistoryModule>()->setStored(
            "alice", chat.id, {WireChat::from(renamed).toJson(), renamed.updatedAt, false});

        QProcess process;
        QProcessEnvironment env = session->environment(service.baseURL());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted(10000));
        // The rename arrives with the fetch of that chat, at the program's first pass.
        const auto fetched = [&] {
            for (const DevRequest& r : service.requestsTo("GET", "/api/chats"))
                if (r.query.queryItemValue("id") == chat.id)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(fetched(), 20000);
        QTest::qWait(100); // well inside the store's save delay
        QCOMPARE(titleOnDisk(file, chat.id), QString("Before"));
        ::kill(pid_t(process.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 15000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(titleOnDisk(file, chat.id), renamed.title);
        QVERIFY(process.readAllStandardError().contains("[Tesmor] signed in"));
    }

    // No window is ever made here: the quit alone writes out the edits still in the stores' save
    // delay.
    void aQuitBeforeAnyWindowWritesTheStores() {
        viewtest::ViewFixture fixture;
        QVERIFY(fixture.start());
        fixture.seedSession("alice", "Alice");
        QVERIFY(fixture.seedChats("alice", {fixture.chat("chatquit0001", "Before", 1000, {"q", "a"})}));
        AppModel* model = fixture.makeModel();
        lifecycle::writeOutAtQuit(model, nullptr);
        model->store()->rename("chatquit0001", "Renamed just before the quit");
        QVERIFY(model->folders()->create("Kept"));
        const QString chats = ChatStore::accountFile(fixture.chatsDir(), "alice", ".json");
        const QString folders = ChatStore::accountFile(fixture.chatsDir(), "alice", ".folders.json");
        QCOMPARE(titleOnDisk(chats, "chatquit0001"), QString("Before")); // still waiting to be saved

        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(titleOnDisk(chats, "chatquit0001"), QString("Renamed just before the quit"));
        QFile file(folders);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\"Kept\""));
    }

    // A signal taken by a local loop before the application's own (the start-up read of the
    // keychain runs one) still ends the program once its loop starts.
    void aSignalDuringAStartUpWaitStillQuits() {
        lifecycle::quitOnSignals(*qApp);
        QVERIFY(!lifecycle::quitRequested());
        ::raise(SIGTERM);
        QEventLoop startUpWait;
        QTimer::singleShot(200, &startUpWait, &QEventLoop::quit);
        startUpWait.exec();
        QVERIFY(lifecycle::quitRequested());
        lifecycle::honourEarlyQuit();
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
