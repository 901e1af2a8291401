/*
 * Exercises the keychain store, and the sign-in model on top of it, against a real secret service
 * instead of the in-memory store. The store works through jobs that finish later, so the tests
 * call an operation, drain the store and then look at the job's error code or read the item back.
 * initTestCase() must run first: it decides whether the environment is usable and picks the
 * service name under which the later tests store their items.
 */
#include "AuthTestSupport.h"
#include "api/Config.h"
#include "auth/Auth.h"
#include "auth/Keychain.h"
#include "common/TestSupport.h"

#include <QRandomGenerator>
#include <QTest>
#include <qt6keychain/keychain.h>

using namespace tesmor;
using namespace authtest;

// The keychain store on a real Secret Service. Run by scripts/keychain-test inside a private
// D-Bus session with an unlocked gnome-keyring and no display; never against the user's own
// keyring. Each run uses a service name of its own.
class TestKeychainBackend : public QObject {
    Q_OBJECT
    QString serviceName;
    // -1 stands for "no job has finished"; QKeychain's own codes begin at 0 with NoError.
    int lastError = -1;

    // Connects before the operation runs, so that no job's end is missed, and drains for up to ten
    // seconds. If several jobs finish meanwhile, the last one's code is returned; if none does,
    // -1.
    int errorOf(KeychainStore& store, std::function<void()> operation) {
        lastError = -1;
        auto c = connect(&store, &KeychainStore::jobFinished, this,
                         [this](KeychainStore::Op, const QString&, int e) { lastError = e; });
        operation();
        store.drain(10000);
        disconnect(c);
        return lastError;
    }

private slots:
    // QSKIP in initTestCase() skips the whole class, so without a usable keyring the tests are
    // skipped rather than failed.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run this through scripts/keychain-test");
        QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "a display would let the keyring open a prompt that nobody answers");
        // A random hexadecimal suffix keeps the items of different runs apart, and apart from the
        // app's own.
        serviceName = Config::keychainService() + ".test-" +
                      QString::number(QRandomGenerator::system()->generate(), 16);
        KeychainStore store(serviceName);
        // A trial write shows whether a service answers at all. Only the two codes below count as
        // "none there"; another error fails the run.
        const int e = errorOf(store, [&] { store.write("probe", "x"); });
        if (e == QKeychain::OtherError || e == QKeychain::NoBackendAvailable)
            QSKIP("no secret service answers on this D-Bus session");
        QCOMPARE(e, int(QKeychain::NoError));
        store.remove("probe");
        QVERIFY(store.drain(10000));
    }

    void writeReplaceReadDelete() {
        KeychainStore store(serviceName);
        // The length is given because the first byte is zero, where a plain C string would end.
        // The ten bytes also include 0xff, which is not valid UTF-8, so a store that went through
        // text would damage them.
        const QByteArray binary("\x00\x01{\"a\":1}\xff", 10);
        QCOMPARE(errorOf(store, [&] { store.write("tokens", binary); }), int(QKeychain::NoError));
        QCOMPARE(store.read("tokens"), std::optional(binary));
        // A second write replaces the item.
        QCOMPARE(errorOf(store, [&] { store.write("tokens", "second"); }), int(QKeychain::NoError));
        QCOMPARE(store.read("tokens"), std::optional(QByteArray("second")));
        // Items are independent.
        store.write("profile", "p");
        QCOMPARE(errorOf(store, [&] { store.remove("tokens"); }), int(QKeychain::NoError));
        QVERIFY(!store.read("tokens"));
        QCOMPARE(store.read("profile"), std::optional(QByteArray("p")));
        // Deleting again is no failure, and the item stays gone.
        const int again = errorOf(store, [&] { store.remove("tokens"); });
        QVERIFY2(again == QKeychain::NoError || again == QKeychain::EntryNotFound,
                 qPrintable(QString::number(again)));
        QVERIFY(!store.read("tokens"));
        // A new store (the next start) reads what was written.
        KeychainStore later(serviceName);
        QCOMPARE(later.read("profile"), std::optional(QByteArray("p")));
        later.remove("profile");
        QVERIFY(later.drain(10000));
        QVERIFY(!later.read("profile"));
    }

    // Each block stands for one run of the app, with a store and a model of its own; only the
    // keychain carries the session across.
    void sessionSurvivesARestartAndSignOutClearsIt() {
        DevService service;
        QVERIFY(service.start());
        Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                             service.url("/oauth/authorize"));
        StandInBrowser browser;
        {
            // Declared before the model that is given its address, so the model is destroyed
            // first.
            KeychainStore store(serviceName);
            Auth auth(&store, &browser, Clock::system());
            QVERIFY(!auth.isSignedIn());
            testsupport::await(auth.signIn());
            QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
            // Lets the pending writes finish before the store goes away, as the next block reads
            // them back.
            QVERIFY(store.drain(10000));
        }
        {
            KeychainStore store(serviceName);
            Auth auth(&store, &browser, Clock::system());
            QVERIFY(auth.isSignedIn()); // restored before construction returned
            QCOMPARE(auth.sub(), QString("dev-user"));
            auth.signOut();
            QVERIFY(store.drain(10000));
        }
        KeychainStore store(serviceName);
        QVERIFY(!store.read("tokens"));
        QVERIFY(!store.read("profile"));
    }
};

// Needs no display, in keeping with the check in initTestCase().
QTEST_GUILESS_MAIN(TestKeychainBackend)
#include "keychain_backend.moc"
