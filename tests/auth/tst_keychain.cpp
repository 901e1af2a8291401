#include "AuthTestSupport.h"
#include "api/Config.h"
#include "auth/Auth.h"
#include "auth/Keychain.h"
#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <qt6keychain/keychain.h>

using namespace tesmor;
using namespace authtest;
using testsupport::await;

namespace {
// Globals, because a Qt message handler is a plain function and cannot carry the test object.
QStringList* g_log = nullptr;
QtMessageHandler g_previous = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_log)
        g_log->append(message);
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

// The keychain store where no secret service runs (the test script gives the tests no D-Bus
// session): every job fails fast, nothing blocks, and the session lives in memory only. The
// real backend is tested by scripts/keychain-test.
class TestKeychain : public QObject {
    Q_OBJECT
    QStringList log;

private slots:
    void initTestCase() {
        // QSKIP in initTestCase skips the test functions of the whole class, not just this step.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("a D-Bus session is present; these tests never touch a real keyring");
        g_log = &log;
        g_previous = qInstallMessageHandler(captureLog);
    }
    void cleanupTestCase() {
        qInstallMessageHandler(g_previous);
        g_log = nullptr;
    }

    void failsFastInOrderAndSaysSoOnce() {
        log.clear();
        KeychainStore store(Config::keychainService() + ".test");
        QList<std::pair<KeychainStore::Op, QString>> finished;
        QList<int> errors;
        connect(&store, &KeychainStore::jobFinished, this,
                [&](KeychainStore::Op op, const QString& key, int error) {
                    finished.append({op, key});
                    errors.append(error);
                });
        QElapsedTimer timer;
        timer.start();
        // The read blocks and reports its job before returning, so one entry is already in the
        // finished list before the drain.
        QVERIFY(!store.read("tokens"));
        QVERIFY(timer.elapsed() < 2000);

        // Writes and deletes only queue: nothing runs inside the call.
        store.write("tokens", "secret-1");
        store.write("profile", "p");
        store.remove("tokens");
        QCOMPARE(store.pendingJobs(), 3);
        QCOMPARE(finished.size(), 1);
        QVERIFY(store.drain(5000));
        // Jobs finish in the order of the calls. If the delete overtook the write of the same key,
        // a working keychain would keep the secret.
        QCOMPARE(finished,
                 (QList<std::pair<KeychainStore::Op, QString>>{{KeychainStore::Op::Read, "tokens"},
                                                               {KeychainStore::Op::Write, "tokens"},
                                                               {KeychainStore::Op::Write, "profile"},
                                                               {KeychainStore::Op::Delete, "tokens"}}));
        for (int e : errors)
            QVERIFY(e != QKeychain::NoError);
        // Four jobs failed, yet the warning is logged once.
        QCOMPARE(log.filter("keychain unavailable").size(), 1);
        QVERIFY(log.filter("secret-1").isEmpty());
    }

    void sessionLivesInMemoryOnly() {
        DevService service;
        QVERIFY(service.start());
        Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                             service.url("/oauth/authorize"));
        StandInBrowser browser;
        {
            // The scope destroys auth before the store it points to, and ends both before the next
            // pair is built.
            KeychainStore store(Config::keychainService() + ".test");
            Auth auth(&store, &browser, Clock::system());
            QVERIFY(!auth.isSignedIn());
            await(auth.signIn());
            QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
            QCOMPARE(service.accountForToken(await(auth.accessToken())), std::optional<QString>("dev-user"));
            QVERIFY(store.drain(5000));
        }
        KeychainStore store(Config::keychainService() + ".test");
        Auth next(&store, &browser, Clock::system());
        QVERIFY(!next.isSignedIn());
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
