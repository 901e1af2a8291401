#include "AuthTestSupport.h"
#include "api/Config.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/SingleInstance.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace authtest;
using testsupport::await;

// The browser sign-in from end to end: the system browser session of the program opens the
// authorize URL in a stand-in browser, which follows the development service's redirect and
// hands the callback to a second process of the real program, as the desktop's scheme handler
// would; that process forwards it over the single-instance channel to this one.
class TestSignInEndToEnd : public QObject {
    Q_OBJECT
    DevService service;
    QTemporaryDir runtime;
    QString program;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<SystemBrowserSession> browser;

    // The stand-in browser.
    QList<QUrl> opened;
    bool browserDelivers = true;
    // Writes the callback text that reaches the program from the provider's redirect.
    std::function<QString(const QUrl&)> edit;
    QList<QProcess*> handlers;

    static QCoro::Task<> browse(QPointer<TestSignInEndToEnd> self, QUrl url) {
        const QUrl callback = co_await followAuthorize(url);
        if (!self)
            co_return;
        self->deliver(self->edit ? self->edit(callback) : callback.toString(QUrl::FullyEncoded));
    }

    // What the desktop does with a URL of the application's scheme: starts the program with it,
    // as text, just as the browser wrote it.
    QProcess* deliver(const QString& callback) {
        auto process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process->setProcessEnvironment(env);
        process->start(program, {callback});
        handlers.append(process);
        return process;
    }

    bool handlersFinishedCleanly() {
        for (QProcess* p : handlers) {
            if (p->state() != QProcess::NotRunning && !p->waitForFinished(10000))
                return false;
            const QByteArray errors = p->readAllStandardError();
            if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0 || !errors.isEmpty()) {
                qWarning() << "handler:" << p->exitCode() << errors;
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase() {
        program = qEnvironmentVariable("TESMOR_PROGRAM");
        QVERIFY2(!program.isEmpty() && QFile::exists(program), "TESMOR_PROGRAM must name the built program");
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QVERIFY(service.start());
        Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                             service.url("/oauth/authorize"));

        instance = std::make_unique<SingleInstance>();
        QCOMPARE(instance->listen(), SingleInstance::Role::Primary);
        QVERIFY(instance->name().startsWith(runtime.path()));
        browser = std::make_unique<SystemBrowserSession>(instance.get(), [this](const QUrl& url) {
            opened.append(url);
            if (browserDelivers)
                browse(QPointer<TestSignInEndToEnd>(this), url);
            return true;
        });
    }
    void init() {
        QVERIFY(service.waitUntilIdle());
        service.clearRequests();
        opened.clear();
        browserDelivers = true;
        edit = nullptr;
        qDeleteAll(handlers);
        handlers.clear();
    }

    void signsInThroughTheSecondInstance() {
        MemorySecretStore store;
        ManualClock clock;
        Auth auth(&store, browser.get(), &clock);
        await(auth.signIn());
        QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
        QCOMPARE(auth.sub(), QString("dev-user"));
        QCOMPARE(auth.displayName(), QString("Dev User"));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().scheme(), QString("http"));
        QCOMPARE(handlers.size(), 1);
        // The handler process forwarded the URL and left without a word (no store, no keychain).
        QVERIFY(handlersFinishedCleanly());
        QCOMPARE(grantsSent(service, "authorization_code"), 1);
        QVERIFY(store.items.contains("tokens"));
        QVERIFY(!browser->isPending());
    }

    void callbackOfAnotherAttempt() {
        MemorySecretStore store;
        ManualClock clock;
        Auth auth(&store, browser.get(), &clock);
        edit = [](const QUrl& callback) {
            QUrlQuery query(callback);
            query.removeAllQueryItems("state");
            query.addQueryItem("state", "forged");
            QUrl changed = callback;
            changed.setQuery(query);
            return changed.toString(QUrl::FullyEncoded);
        };
        await(auth.signIn());
        QCOMPARE(auth.lastError(), std::optional(AuthError::stateMismatch().description()));
        QVERIFY(!auth.isSignedIn());
        QVERIFY(handlersFinishedCleanly());
        QCOMPARE(service.countOf("POST", tokenPath), 0);
    }

    // The provider's redirect may hold characters a strict URL reading refuses: an unencoded
    // "|", quotes, braces, a space, a "%" that starts no escape. Such a callback still ends the
    // attempt, and the checks of the error, the state and the code decide how.
    void callbackWrittenLoosely_data() {
        QTest::addColumn<QString>("query");     // "{state}" and "{code}" stand for the provider's
        QTest::addColumn<QString>("lastError"); // empty: signed in
        QTest::addColumn<int>("exchanges");
        QTest::newRow("state with a bar and a bare percent")
            << "code={code}&state={state}|100%" << AuthError::stateMismatch().description() << 0;
        QTest::newRow("provider error at 100%")
            << "error=temporarily_unavailable&error_description=Load at 100%|try {later}&state={state}"
            << "Load at 100%|try {later}" << 0;
        QTest::newRow("loose item beside a good state and code")
            << "code={code}&state={state}&note=a|b^`\"c\" 100%25 and 5%"
            << "" << 1;
    }
    void callbackWrittenLoosely() {
        QFETCH(QString, query);
        QFETCH(QString, lastError);
        QFETCH(int, exchanges);
        MemorySecretStore store;
        ManualClock clock;
        Auth auth(&store, browser.get(), &clock);
        edit = [query](const QUrl& callback) {
            const QUrlQuery provider(callback);
            QString text = query;
            text.replace("{state}", provider.queryItemValue("state"));
            text.replace("{code}", provider.queryItemValue("code"));
            return Config::callbackURL() + "?" + text;
        };
        auto attempt = auth.signIn();
        QTRY_COMPARE_WITH_TIMEOUT(handlers.size(), 1, 10000);
        QVERIFY(handlersFinishedCleanly());
        const bool ended = QTest::qWaitFor([&] { return !auth.isSigningIn(); }, 10000);
        if (!ended)
            auth.cancelSignIn(); // leaves the shared browser free for the next test
        await(std::move(attempt));
        QVERIFY2(ended, "the callback never reached the sign-in");
        QCOMPARE(auth.lastErrorText(), lastError);
        QCOMPARE(auth.isSignedIn(), lastError.isEmpty());
        QCOMPARE(service.countOf("POST", tokenPath), exchanges);
        QVERIFY(!browser->isPending());
    }

    void cancelledWhileWaitingForTheBrowser() {
        MemorySecretStore store;
        ManualClock clock;
        Auth auth(&store, browser.get(), &clock);
        browserDelivers = false; // the user closed the tab: nothing ever comes back
        auto attempt = auth.signIn();
        QVERIFY(auth.isSigningIn());
        QVERIFY(browser->isPending());
        auth.cancelSignIn();
        await(std::move(attempt));
        QVERIFY(!auth.isSigningIn());
        QVERIFY(!auth.lastError());
        QVERIFY(!browser->isPending());

        // A callback that arrives after the attempt ended counts for nothing.
        const QUrl late = await(followAuthorize(opened.first()));
        QVERIFY(late.toString().startsWith(Config::callbackURL()));
        deliver(late.toString(QUrl::FullyEncoded));
        QVERIFY(handlersFinishedCleanly());
        QTest::qWait(100);
        QCOMPARE(service.countOf("POST", tokenPath), 0);
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.lastError());
    }

    void channelTakesOnlyCallbacksWhileASignInWaits() {
        // A second instance in this process sees the lock taken and becomes the forwarder.
        SingleInstance other(instance->name());
        QCOMPARE(other.listen(), SingleInstance::Role::Secondary);

        QStringList received;
        // The channel outlives this test; the connection must not outlive `received`.
        QObject scope;
        connect(instance.get(), &SingleInstance::messageReceived, &scope,
                [&](const QString& m) { received.append(m); });
        auto send = [this](const QString& message) {
            auto socket = new QLocalSocket(this);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->connectToServer(instance->name());
            socket->write(message.toUtf8() + "\n");
            socket->disconnectFromServer();
        };
        const QString good = Config::callbackURL() + "?code=c&state=s";

        send(good); // nobody waits yet
        QTRY_COMPARE(received.size(), 1);
        browserDelivers = false;
        auto pending = browser->authenticate(service.url("/oauth/authorize"), Config::appId());
        QVERIFY(browser->isPending());
        send("https://example.com/callback?code=c");
        send(Config::appId() + "x://callback?code=c");
        send("x" + Config::appId() + "://callback?code=c");
        send(Config::callbackURL() + "?pad=" + QString(SingleInstance::maxMessageBytes, 'a'));
        QTRY_COMPARE(received.size(), 4);
        QTest::qWait(50);
        QVERIFY(browser->isPending());
        // Any URL of the scheme is the callback, however loosely written; a stray "%" stands
        // for itself and leaves the escapes beside it alone.
        send(Config::appId().toUpper() + "://elsewhere?code=a|b%&state=x%2Dy {1}%");
        const QUrlQuery callback(await(std::move(pending)));
        QCOMPARE(callback.queryItemValue("code", QUrl::FullyDecoded), QString("a|b%"));
        QCOMPARE(callback.queryItemValue("state", QUrl::FullyDecoded), QString("x-y {1}%"));
        QCOMPARE(received.size(), 5);
        QVERIFY(!received.join(' ').contains("pad="));
    }

    void programRefusesAnUnsafeOverride() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESMOR_SERVICE_URL", "http://example.com");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("TESMOR_SERVICE_URL"));
    }
};

QTEST_GUILESS_MAIN(TestSignInEndToEnd)
#include "tst_signin_e2e.moc"
