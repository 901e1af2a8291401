/*
 * Exercises the account calls of TesmorAPI and its pass-through against a DevService, checking
 * both what the client returns and the request the service recorded. Some tests let the service
 * answer by itself and follow the account through several calls; others script a raw reply for one
 * method and path, to pin down what the client accepts and which error it raises otherwise. The
 * service is started once and shared by every test, while scripts, recorded requests and the token
 * count are cleared before each. Coroutine calls are driven to their end by await(), so the last
 * recorded request belongs to the call just made.
 */
#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/AccountModule.h"
#include "devservice/DevService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;
using testsupport::await;
using testsupport::expectThrow;
using testsupport::noSession;
using testsupport::provide;
using testsupport::tokenRequests;

namespace {

// Bodies the client writes itself, compared as exact text, so spacing counts too.
const QString notAllowed = QStringLiteral(R"({"error":"Not allowed"})");
const QString offline = QStringLiteral(R"({"error":"Offline"})");

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the test of that name, which then runs once per row, with init() before each
// row.
class TestCallsAccount : public QObject {
    Q_OBJECT
    DevService service;
    // Two accounts on the same service, so a test can check that what alice does leaves bob's
    // account alone.
    TesmorAPI alice;
    TesmorAPI bob;

    AccountModule* accounts() { return service.module<AccountModule>(); }

private slots:
    void initTestCase() {
        // Has to come first: both clients below are built with the base URL of the running
        // service.
        QVERIFY(service.start());
        alice = TesmorAPI{provide(service.issueAccessToken("alice")), service.baseURL()};
        bob = TesmorAPI{provide(service.issueAccessToken("bob")), service.baseURL()};
    }
    void init() {
        // Waiting comes before clearing, or a request left over from the previous test could still
        // be recorded afterwards and upset the checks that count requests.
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        // A global counter in the test support code; passthroughRefuses() depends on it starting
        // at zero.
        tokenRequests = 0;
    }

    // ---- Billing and checkout ----

    void billingAndCheckout() {
        const Billing before = await(alice.billing(true));
        // The flag turns into a bare "fresh" in the query, without a value; with false the query
        // is left out altogether.
        QCOMPARE(service.requests().last().target, QByteArray("/api/billing?fresh"));
        QCOMPARE(before, (Billing{true, 5000, 0.001, std::nullopt}));
        await(alice.billing(false));
        QCOMPARE(service.requests().last().target, QByteArray("/api/billing"));

        // The caller gives just the amount; the client adds the path to return to by itself.
        const QUrl page = await(alice.checkout(10000));
        QCOMPARE(service.requests().last().json(),
                 QJsonValue(QJsonObject{{"credits", 10000}, {"returnTo", "/chat"}}));
        // The browser opens the page, which pays; the balance then shows the credits.
        HttpRequest visit;
        visit.url = page;
        QCOMPARE(await(net::send(visit)).status, 200);
        // The 5000 credits from the start plus the 10000 bought make 15000.
        QCOMPARE(await(alice.billing(true)).balance, std::optional<qint64>(15000));
        QCOMPARE(await(bob.billing(true)).balance, std::optional<qint64>(5000));

        // Not every amount can be bought: 1234 credits end in a 400, where 10000 went through.
        QCOMPARE(expectThrow<APIError>([&] { await(alice.checkout(1234)); }).status, 400);
    }

    void billingReplies_data() {
        // Only "enabled" is required. The other fields may be missing or null, but a value of the
        // wrong type fails the whole reply instead of being skipped.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("only enabled") << QByteArray(R"({"enabled":false})") << true;
        QTest::newRow("no enabled") << QByteArray(R"({"balance":5})") << false;
        // A balance is a whole number of credits, so 1.5 is refused, not rounded.
        QTest::newRow("fractional balance") << QByteArray(R"({"enabled":true,"balance":1.5})") << false;
        QTest::newRow("null fields") << QByteArray(R"({"enabled":true,"balance":null,"error":null})") << true;
        QTest::newRow("error as object") << QByteArray(R"({"enabled":true,"error":{}})") << false;
    }
    void billingReplies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        service.script("GET", "/api/billing", DevReply::text(200, body, "application/json"));
        // A row that must not decode ends here, as there is no Billing to look at.
        if (!decodes) {
            expectThrow<DecodingError>([&] { await(alice.billing(false)); });
            return;
        }
        const Billing b = await(alice.billing(false));
        // Holds for both rows that decode: "only enabled" has none of the three fields, and "null
        // fields" has two as null and lacks the third.
        QVERIFY(!b.balance && !b.creditUsd && !b.error);
    }

    void checkoutReplies_data() {
        // Every body here is valid JSON sent with status 200, yet none holds an absolute web
        // address under "url".
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty url") << QByteArray(R"({"url":""})");
        QTest::newRow("no url") << QByteArray("{\"checkout\":\"https://pay.example/x\"}");
        QTest::newRow("numeric url") << QByteArray(R"({"url":5})");
        QTest::newRow("array") << QByteArray("[\"https://pay.example/x\"]");
        // The address is meant to be opened in a browser, so parsing as a URL is not enough; the
        // scheme matters as well.
        QTest::newRow("not a web page") << QByteArray(R"x({"url":"javascript:alert(1)"})x");
        // Without scheme and host there is nothing a browser could open, and the client does not
        // complete it from its base URL.
        QTest::newRow("relative") << QByteArray(R"({"url":"/pay"})");
    }
    void checkoutReplies() {
        QFETCH(QByteArray, body);
        service.script("POST", "/api/billing", DevReply::text(200, body, "application/json"));
        const auto e = expectThrow<APIError>([&] { await(alice.checkout(5000)); });
        // The service answered 200; the 502 is the client's own, and so are the empty code and the
        // fixed message below.
        QCOMPARE(e.status, 502);
        QCOMPARE(e.code, std::optional<QString>());
        QCOMPARE(e.message, "Could not start checkout.");
    }

    void checkoutReplyThatIsNotJson() {
        service.script("POST", "/api/billing", DevReply::text(200, "https://pay.example", "text/plain"));
        // Text that is not JSON fails in decoding, before any "url" is looked for, hence another
        // error type than in checkoutReplies().
        expectThrow<DecodingError>([&] { await(alice.checkout(5000)); });
    }

    // ---- Keys ----

    void keys() {
        const NewAPIKey created = await(alice.createKey("Laptop"));
        QCOMPARE(service.requests().last().json(), QJsonValue(QJsonObject{{"name", "Laptop"}}));
        QVERIFY(created.secret.startsWith("tsm_"));
        QCOMPARE(created.name, std::optional<QString>("Laptop"));

        KeyList list = await(alice.listKeys());
        QVERIFY(list.enabled);
        // Counts on alice having no key before this test. A test placed earlier that creates one
        // without a scripted reply would break this.
        QCOMPARE(list.keys.size(), 1);
        // The id of a new key is optional, as keyReplies() shows, so reading it here relies on the
        // service having sent one.
        QCOMPARE(list.keys[0].id, *created.id);
        // The listed prefix is a true beginning of the secret, enough to recognise a key by.
        QVERIFY(created.secret.startsWith(list.keys[0].prefix));
        QVERIFY(list.keys[0].prefix.size() < created.secret.size()); // the key itself is never listed
        QVERIFY(!list.keys[0].revokedAt);
        QVERIFY(await(bob.listKeys()).keys.isEmpty());

        // Revoking is a DELETE whose body names the key; the reply is 204 with nothing in it.
        await(alice.revokeKey(*created.id));
        const DevRequest revoke = service.requests().last();
        QCOMPARE(revoke.method, QByteArray("DELETE"));
        QCOMPARE(revoke.target, QByteArray("/api/keys"));
        QCOMPARE(revoke.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(revoke.json(), QJsonValue(QJsonObject{{"id", *created.id}}));
        // A revoked key stays in the list and is told apart by its revocation time.
        QVERIFY(await(alice.listKeys()).keys[0].revokedAt);

        // Alice's key, already revoked by now, is answered to bob with 404, as an unknown one
        // would be.
        QCOMPARE(expectThrow<APIError>([&] { await(bob.revokeKey(*created.id)); }).status, 404);
        // A name made of blanks alone does not count as a name.
        QCOMPARE(expectThrow<APIError>([&] { await(alice.createKey("   ")); }).status, 400);
    }

    void keyReplies() {
        service.script("GET", "/api/keys", DevReply::json(200, QJsonObject{{"keys", QJsonArray()}}));
        // A missing "enabled" is read as true; it takes an explicit false to turn keys off, as the
        // next reply does.
        QVERIFY(await(alice.listKeys()).enabled);
        service.script("GET", "/api/keys",
                       DevReply::json(200, QJsonObject{{"keys", QJsonArray()}, {"enabled", false}}));
        QVERIFY(!await(alice.listKeys()).enabled);
        service.script("GET", "/api/keys", DevReply::json(200, QJsonObject{{"enabled", true}}));
        // "keys" has no such default: without the list the reply does not decode.
        expectThrow<DecodingError>([&] { await(alice.listKeys()); });
        const QJsonObject keyWithoutPrefix{{"id", "k"}, {"name", "n"}, {"createdAt", 1}};
        service.script("GET", "/api/keys",
                       DevReply::json(200, QJsonObject{{"keys", QJsonArray{keyWithoutPrefix}}}));
        // One entry without its prefix fails the whole list; it is not left out quietly.
        expectThrow<DecodingError>([&] { await(alice.listKeys()); });

        service.script("POST", "/api/keys",
                       DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "s"}}}}));
        // The new key sits in an object under "key", and its secret is the one part that must be
        // there.
        QCOMPARE(await(alice.createKey("x")), (NewAPIKey{std::nullopt, std::nullopt, "s"}));
        service.script("POST", "/api/keys",
                       DevReply::json(200, QJsonObject{{"key", QJsonObject{{"id", "k"}}}}));
        // An id without the secret is an error, since the list gives no more than a prefix and the
        // secret could not be had from there later.
        expectThrow<DecodingError>([&] { await(alice.createKey("x")); });
    }

    // ---- Pool and settings ----

    void pool() {
        const QList<PoolModel> models = await(alice.pool());
        // The size is taken from the module's own table, so a model added at the end needs no
        // change here, but the first must remain dev-swift with these figures.
        QCOMPARE(models.size(), AccountModule::poolModels().size());
        QCOMPARE(models[0].id, "dev-swift");
        QCOMPARE(models[0].health->samples, std::optional<qint64>(120));
        QCOMPARE(models[0].health->ttft, std::optional<double>(310));

        service.script("GET", "/api/routes", DevReply::json(200, QJsonObject{{"models", QJsonArray()}}));
        // A list under another name than "pool" is not taken for an empty pool.
        expectThrow<DecodingError>([&] { await(alice.pool()); });
        service.script(
            "GET", "/api/routes",
            DevReply::json(200, QJsonObject{{"pool", QJsonArray{QJsonObject{{"id", "m"}, {"name", "M"}}}}}));
        // An id and a name are enough for an entry; its two other fields, health among them, stay
        // empty.
        QCOMPARE(await(alice.pool()), QList<PoolModel>({{"m", "M", std::nullopt, std::nullopt}}));
    }

    void settingsRoundTrip() {
        const SettingsReply reply = await(alice.settings());
        // The saves below build on one another from this starting point, so their order matters.
        QCOMPARE(reply.settings, (AccountSettings{false, {}}));
        QCOMPARE(reply.models.size(), AccountModule::modelOptions().size());
        // One option can stand for several model ids.
        QCOMPARE(reply.models[1].ids, QStringList({"dev-deep", "dev-deep-mini"}));
        QCOMPARE(reply.anonymizeCredits, std::optional<qint64>(2));
        QCOMPARE(reply.enabled, std::optional<bool>(true));

        QCOMPARE(await(alice.saveSettings(true, QStringList{"dev-deep", "dev-flaky"})),
                 (AccountSettings{true, {"dev-deep", "dev-flaky"}}));
        // Only what is given is sent, and the reply is the settings as stored.
        QCOMPARE(await(alice.saveSettings(false, std::nullopt)),
                 (AccountSettings{false, {"dev-deep", "dev-flaky"}}));
        QCOMPARE(service.requests().last().body, QByteArray(R"({"anonymize":false})"));
        // An empty list is not the same as none: it is sent and clears the stored ids, whereas
        // std::nullopt leaves them as they were.
        QCOMPARE(await(alice.saveSettings(std::nullopt, QStringList{})), (AccountSettings{false, {}}));
        QCOMPARE(service.requests().last().body, QByteArray(R"({"disabledModels":[]})"));
        // With nothing to change the call is still made, with an empty object as its body.
        await(alice.saveSettings(std::nullopt, std::nullopt));
        QCOMPARE(service.requests().last().method, QByteArray("PUT"));
        QCOMPARE(service.requests().last().body, QByteArray("{}"));
        QCOMPARE(await(bob.settings()).settings, (AccountSettings{false, {}}));
    }

    void settingsReplies() {
        const QJsonObject settings{{"anonymize", true}, {"disabledModels", QJsonArray{"a"}}};
        service.script("GET", "/api/settings",
                       DevReply::json(200, QJsonObject{{"settings", settings}, {"models", QJsonArray()}}));
        const SettingsReply bare = await(alice.settings());
        // The price and the switch beside the settings are optional, but the list of models is
        // not, as the next reply shows.
        QVERIFY(!bare.anonymizeCredits && !bare.enabled);
        service.script("GET", "/api/settings", DevReply::json(200, QJsonObject{{"settings", settings}}));
        expectThrow<DecodingError>([&] { await(alice.settings()); });
        service.script("PUT", "/api/settings", DevReply::json(200, QJsonObject{{"saved", true}}));
        // A 200 alone does not prove the save: the reply has to bring the stored settings back.
        expectThrow<DecodingError>([&] { await(alice.saveSettings(true, std::nullopt)); });
        service.script("PUT", "/api/settings", DevReply::json(503, QJsonObject{{"error", "Not now."}}));
        // The text under "error" in a failed reply becomes the message of the exception.
        QCOMPARE(expectThrow<APIError>([&] { await(alice.saveSettings(true, std::nullopt)); }).message,
                 "Not now.");
    }

    // ---- Pass-through ----

    void passthroughRefuses_data() {
        // The page may reach /api/unfurl and what begins with it, compared case by case. Each row
        // breaks that rule in its path or carries a method that is not a plain word, and each must
        // be refused in the same way.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::newRow("other case") << "/api/Unfurl?url=x"
                                    << "GET";
        QTest::newRow("no leading slash") << "api/unfurl"
                                          << "GET";
        QTest::newRow("another endpoint") << "/api/chat"
                                          << "GET";
        // This has the right beginning as text but resolves to /api/keys, so comparing the prefix
        // of the raw path would not do.
        QTest::newRow("dot segments") << "/api/unfurl/../keys"
                                      << "GET";
        // %2e is an encoded dot, and URL handling treats such a segment like "..", so this path
        // too ends at /api/keys.
        QTest::newRow("encoded dot segments") << "/api/unfurl/%2e%2e/keys"
                                              << "GET";
        QTest::newRow("upper-case encoded dots") << "/api/unfurl/%2E%2E/keys"
                                                 << "DELETE";
        QTest::newRow("mixed dots") << "/api/unfurl/.%2e/keys"
                                    << "GET";
        // Resolves to /api/, which is shorter than the prefix.
        QTest::newRow("dots at the end") << "/api/unfurl/.."
                                         << "GET";
        // There is no ".." segment here until %2f is decoded to a slash, which a receiver may do
        // after the check.
        QTest::newRow("encoded slash") << "/api/unfurl%2f..%2fkeys"
                                       << "GET";
        // Some URL parsers read a backslash as a slash, which would make this the dot segments
        // case again.
        QTest::newRow("backslash") << "/api/unfurl\\..\\keys"
                                   << "GET";
        // The method is written at the start of the request, so line breaks inside it would end
        // that request and begin another one for /api/keys.
        QTest::newRow("request smuggled in the method") << "/api/unfurl"
                                                        << "GET /api/keys HTTP/1.1\r\nX: y\r\n\r\nGET";
        QTest::newRow("line break in the method") << "/api/unfurl"
                                                  << "GET\n";
        QTest::newRow("space in the method") << "/api/unfurl"
                                             << "GE T";
        QTest::newRow("empty method") << "/api/unfurl"
                                      << "";
        QTest::newRow("non-ASCII method") << "/api/unfurl"
                                          << "G\u00C9T";
    }
    void passthroughRefuses() {
        QFETCH(QString, path);
        QFETCH(QString, method);
        const PassthroughResult result = await(alice.passthrough(path, method, QStringLiteral("{}")));
        // A refusal is an ordinary result with status 403, not an exception, so the page gets an
        // answer in either case.
        QCOMPARE(result, (PassthroughResult{403, notAllowed, "application/json"}));
        QCOMPARE(result.body.toUtf8().size(), 23);
        // Refused before the token is asked for: the service sees nothing at all.
        QCOMPARE(tokenRequests, 0);
        // Gives a request sent by mistake time to arrive; counting at once could find zero too
        // early.
        QTest::qWait(20);
        QCOMPARE(service.requests().size(), 0);
    }

    void passthroughForwards() {
        PassthroughResult r =
            await(alice.passthrough("/api/unfurl?url=https%3A%2F%2Fexample.com%2Fa", "GET", {}));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, "application/json");
        QCOMPARE(QJsonDocument::fromJson(r.body.toUtf8()).object().value("title"), QJsonValue("example.com"));
        DevRequest sent = service.requests().last();
        // The query arrives with its percent-encoding untouched; decoding and encoding it again on
        // the way could alter the address inside.
        QCOMPARE(sent.target, QByteArray("/api/unfurl?url=https%3A%2F%2Fexample.com%2Fa"));
        QCOMPARE(sent.header("Authorization").startsWith("Bearer "), true);
        QVERIFY(sent.body.isEmpty());
        // A content type goes with a body: this GET has neither, the POST below has both.
        QVERIFY(!sent.hasHeader("Content-Type"));

        // A longer word passes the prefix; the service's own 404 comes back as it is.
        r = await(alice.passthrough("/api/unfurled", "POST", QStringLiteral(R"({"a":1})")));
        QCOMPARE(r, (PassthroughResult{404, R"({"error":"Not found"})", "application/json"}));
        sent = service.requests().last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.body, QByteArray(R"({"a":1})"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));

        // Dot segments that stay inside the prefix are resolved before sending.
        service.script("GET", "/api/unfurl/b", DevReply::text(200, "ok", "text/plain; charset=utf-8"));
        r = await(alice.passthrough("/api/unfurl/a/../b", "GET", {}));
        QCOMPARE(r, (PassthroughResult{200, "ok", "text/plain; charset=utf-8"}));
        QCOMPARE(service.requests().last().target, QByteArray("/api/unfurl/b"));
    }

    void passthroughReplies() {
        DevReply untyped;
        untyped.status = 500;
        // Neither byte can occur in UTF-8, so each is replaced by one U+FFFD, which is ef bf bd in
        // the expected text. The rest of the body is kept.
        untyped.body = "\xff\xfe broken";
        service.script("GET", "/api/unfurl", untyped);
        const PassthroughResult r = await(alice.passthrough("/api/unfurl", "GET", {}));
        QCOMPARE(r.status, 500);
        QCOMPARE(r.contentType, "application/json"); // none given
        QCOMPARE(r.body, QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd broken"));
        // The body as it came: a leading U+FEFF is part of it.
        service.script("GET", "/api/unfurl", DevReply::text(200, "\xEF\xBB\xBF{}", "application/json"));
        // EF BB BF is U+FEFF in UTF-8. A decoder taking it for a byte order mark would drop it and
        // leave just the braces.
        QCOMPARE(await(alice.passthrough("/api/unfurl", "GET", {})).body,
                 QStringView(u"\uFEFF{}").toString());

        // A failed token or transfer is "Offline", never an error.
        const TesmorAPI signedOut{noSession, service.baseURL()};
        const PassthroughResult noToken = await(signedOut.passthrough("/api/unfurl", "GET", {}));
        // The same status and body as for a dropped connection below, so the page cannot tell the
        // two apart.
        QCOMPARE(noToken, (PassthroughResult{502, offline, "application/json"}));
        QCOMPARE(noToken.body.toUtf8().size(), 19);
        DevReply dropped;
        dropped.closeWithoutReply = true;
        service.script("GET", "/api/unfurl", dropped, -1);
        QCOMPARE(await(alice.passthrough("/api/unfurl", "GET", {})),
                 (PassthroughResult{502, offline, "application/json"}));

        // Without a valid token the service's 401 is handed to the page as it is.
        service.clearScripts();
        // The dropped reply was scripted for this very path; with the scripts cleared, the service
        // answers by itself again.
        const TesmorAPI stranger{provide("unknown"), service.baseURL()};
        QCOMPARE(await(stranger.passthrough("/api/unfurl", "GET", {})).status, 401);
    }

    // Qt reports a 407 as a proxy error and a redirect without a Location as a protocol error;
    // both are still the service's replies, not a network failure.
    void statusesQtTakesForFailures_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("407") << 407;
        QTest::newRow("308 without Location") << 308;
    }
    void statusesQtTakesForFailures() {
        QFETCH(int, status);
        const DevReply reply = DevReply::json(status, QJsonObject{{"error", "Not here"}});
        service.script("GET", "/api/routes", reply);
        // The typed calls turn the status into an APIError carrying the same number, just as for
        // any other failed reply.
        QCOMPARE(expectThrow<APIError>([&] { await(alice.pool()); }).status, status);
        service.script("GET", "/api/unfurl", reply);
        const PassthroughResult r = await(alice.passthrough("/api/unfurl", "GET", {}));
        // Taken for a network failure, this would have been the client's own 502 instead.
        QCOMPARE(r.status, status);
        QCOMPARE(r.contentType, "application/json");
    }

    void signedOutAccountCalls() {
        // Two ways of being signed out: this client has a token the service does not know, so its
        // calls are sent and come back as 401, while the one further down cannot get a token.
        const TesmorAPI stranger{provide("unknown"), service.baseURL()};
        QCOMPARE(expectThrow<APIError>([&] { await(stranger.billing(true)); }).code,
                 std::optional<QString>("SIGNED_OUT"));
        QCOMPARE(expectThrow<APIError>([&] { await(stranger.listKeys()); }).status, 401);
        QCOMPARE(expectThrow<APIError>([&] { await(stranger.pool()); }).status, 401);
        QCOMPARE(expectThrow<APIError>([&] { await(stranger.settings()); }).status, 401);
        const TesmorAPI signedOut{noSession, service.baseURL()};
        QCOMPARE(expectThrow<APIError>([&] { await(signedOut.revokeKey("k")); }).message, "signed out");
        // One request each for billing, keys, pool and settings; revokeKey() failed before
        // sending, and none of the 401 replies led to a second try.
        QCOMPARE(service.requests().size(), 4);
    }
};

// Runs with a QCoreApplication: the network calls need an event loop, but no display.
QTEST_GUILESS_MAIN(TestCallsAccount)
#include "tst_calls_account.moc"
