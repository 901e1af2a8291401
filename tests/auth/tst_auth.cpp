/*
 * Tests the sign-in model against a development service that runs inside the test and plays the
 * identity provider, with a manual clock for token lifetimes. A test seeds an in-memory store,
 * builds Auth on it, scripts or holds replies, and then compares the model's state, the stored
 * items and the requests sent. The service is shared by the whole run, so init() resets it, and a
 * scripted reply has to be in place before the request it answers. Lifetimes move with the manual
 * clock, but replies travel through the real event loop, hence the waiting macros.
 */
#include "AuthTestSupport.h"
#include "api/Config.h"
#include "auth/Auth.h"
#include "auth/Pkce.h"
#include "common/TestSupport.h"

#include <QJsonDocument>
#include <QTest>

using namespace tesmor;
using namespace authtest;
using namespace std::chrono_literals;
using testsupport::await;

namespace {

// What became of a token request that runs beside the test. `done` is set last, so once it is true
// the other fields are final. Success fills `token`; a failure fills `message` and, depending on
// its type, authError or cancelled.
struct Outcome {
    bool done = false;
    QString token;
    std::optional<AuthError::Kind> authError;
    bool cancelled = false; // NetworkError(Cancelled)
    QString message;
};

// Both parameters are taken by value: the coroutine outlives the call, and its frame keeps the
// task and a share of the outcome alive even if the test has returned early. Nobody awaits the
// result, so each exception is caught here and turned into data.
QCoro::Task<> collect(QCoro::Task<QString> task, std::shared_ptr<Outcome> out) {
    try {
        out->token = co_await std::move(task);
    } catch (const AuthError& e) {
        out->authError = e.kind();
        out->message = e.description();
    } catch (const NetworkError& e) {
        out->cancelled = e.isCancelled();
        out->message = e.description();
    } catch (...) {
        out->message = QStringLiteral("unexpected error");
    }
    // Reached after success and after each kind of failure, so waiting for it cannot hang on an
    // error.
    out->done = true;
}

// Dropping the task that collect() returns does not cancel it; a QCoro coroutine goes on by
// itself. The token call passed in has begun by then too, so two start() lines in a row are two
// overlapping calls.
std::shared_ptr<Outcome> start(QCoro::Task<QString> task) {
    auto out = std::make_shared<Outcome>();
    collect(std::move(task), out);
    return out;
}

// The account init() sets before each test. accountB is the second user in the tests where one
// session replaces another.
const QJsonObject accountA{{"sub", "dev-user"}, {"name", "Dev User"}, {"email", "dev@tesmor.test"}};
const QJsonObject accountB{{"sub", "user-b"}, {"name", "Bea"}, {"email", "bea@tesmor.test"}};

// Reads the state the model put into the authorize URL, which a callback has to bring back to be
// accepted.
QString stateOf(const QUrl& authorizeURL) {
    return QUrlQuery(authorizeURL).queryItemValue("state");
}

} // namespace

// A session restored at start from what a previous run left in the keychain.
struct Session {
    ManualClock clock;
    MemorySecretStore store;
    StandInBrowser browser;
    QString refresh; // the stored refresh token; empty without one
    // Declared last, so it is destroyed first: it was given raw pointers to the clock, the store
    // and the browser above.
    std::unique_ptr<Auth> model;
};

class TestAuth : public QObject {
    Q_OBJECT
    DevService service;
    // Set by initTestCase() once the service has started.
    IdentityModule* idp = nullptr;

    int count(const QByteArray& method, const QString& path) const { return service.countOf(method, path); }

    // Seeds dev-user's session (tokens and profile), starts the model on it and waits for the
    // restore's profile fetch to reach the provider.
    bool restore(Session& s, double expiresInMs = 3600e3, bool withRefresh = true) {
        s.refresh = seedSession(s.store, service, s.clock, "dev-user", expiresInMs, withRefresh, accountA);
        s.model = std::make_unique<Auth>(&s.store, &s.browser, &s.clock);
        // Counting to exactly 1 relies on init() having cleared the request list. The request has
        // arrived when this returns true, but its reply may still be on the way. False means that
        // it did not come within the default waiting time.
        return QTest::qWaitFor([&] { return count("GET", userinfoPath) == 1; });
    }

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        idp = service.module<IdentityModule>();
        QVERIFY(idp);
        // These addresses are global and come from the running service, so start() has to come
        // before this.
        Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                             service.url("/oauth/authorize"));
    }
    void init() {
        // Comes before the clearing: a request still under way from the last test could otherwise
        // be counted in this one or use up one of its scripts.
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        idp->setAccount(accountA);
        idp->setAccessLifetime(3600);
    }

    // ---- Restore at start ----

    void restore_data() {
        // The tokens decide whether anything is fetched, the profile whether the user counts as
        // signed in before the fetch has answered. A profile without readable tokens does neither.
        QTest::addColumn<QByteArray>("tokens");  // "valid", "garbage" or empty
        QTest::addColumn<QByteArray>("profile"); // JSON, "garbage" or empty
        QTest::addColumn<bool>("signedInAtOnce");
        QTest::addColumn<bool>("signedInLater");
        QTest::addColumn<int>("userinfoRequests");
        QTest::newRow("tokens and profile")
            << QByteArray("valid") << QByteArray("{\"sub\":\"dev-user\",\"name\":\"Old\"}") << true << true
            << 1;
        QTest::newRow("tokens, unreadable profile")
            << QByteArray("valid") << QByteArray("garbage") << false << true << 1;
        QTest::newRow("only a profile")
            << QByteArray() << QByteArray("{\"sub\":\"dev-user\"}") << false << false << 0;
        QTest::newRow("unreadable tokens")
            << QByteArray("garbage") << QByteArray("{\"sub\":\"dev-user\"}") << false << false << 0;
    }
    void restore() {
        QFETCH(QByteArray, tokens);
        QFETCH(QByteArray, profile);
        QFETCH(bool, signedInAtOnce);
        QFETCH(bool, signedInLater);
        QFETCH(int, userinfoRequests);
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        if (tokens == "valid")
            seedSession(store, service, clock, "dev-user", 3600e3);
        else if (!tokens.isEmpty())
            store.items.insert("tokens", tokens);
        if (!profile.isEmpty())
            store.items.insert("profile", profile);
        // Copied before the model exists, so that a change made while it is constructed would show
        // as well.
        const auto itemsBefore = store.items;

        Auth auth(&store, &browser, &clock);
        QVERIFY(!auth.isLoading());
        QCOMPARE(auth.isSignedIn(), signedInAtOnce);
        // Still the stored name: no reply can have been handled, as the event loop has not run
        // since the construction.
        if (signedInAtOnce)
            QCOMPARE(auth.profile()->name, std::optional<QString>("Old"));
        // A request that should not happen cannot be waited for, so 100 ms of real time give a
        // stray one the chance to reach the service before the count at the end.
        if (!signedInLater) {
            // Nothing is fetched, and what was stored stays as it was.
            QTest::qWait(100);
            QVERIFY(!auth.profile());
            QCOMPARE(store.items, itemsBefore);
        } else {
            // The background refresh brings the provider's profile and stores it.
            QTRY_COMPARE(auth.profile() ? auth.profile()->name : std::nullopt,
                         std::optional<QString>("Dev User"));
            QVERIFY(auth.isSignedIn());
            QCOMPARE(Profile::fromJson(store.items.value("profile")), auth.profile());
        }
        QCOMPARE(count("GET", userinfoPath), userinfoRequests);
    }

    // ---- Access tokens and the shared refresh ----

    void accessTokenMargin_data() {
        // The margin is 60 s and includes its edge: a token with 61 s left is handed out as it is,
        // one with exactly 60 s left is refreshed first.
        QTest::addColumn<int>("expiresInS");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("61 s: held token") << 61 << 0;
        QTest::newRow("60 s: refreshed") << 60 << 1;
        QTest::newRow("expired: refreshed") << -5 << 1;
    }
    void accessTokenMargin() {
        QFETCH(int, expiresInS);
        QFETCH(int, refreshes);
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        const QString refresh =
            seedSession(store, service, clock, "dev-user", expiresInS * 1000.0, true, accountA);
        // Read before the model starts: its profile fetch may refresh the token at once.
        const QString held = storedTokens(store)->accessToken;
        Auth auth(&store, &browser, &clock);
        // Once this request has arrived, the refresh it may have needed is over. accessToken()
        // below must find that result, so the number of grants stays at 1 and does not become 2.
        QTRY_COMPARE(count("GET", userinfoPath), 1);

        const QString token = await(auth.accessToken());
        QCOMPARE(grantsSent(service, "refresh_token"), refreshes);
        // Compares two truth values: the token is the seeded one exactly when no refresh took
        // place.
        QCOMPARE(token == held, refreshes == 0);
        QCOMPARE(service.accountForToken(token), std::optional<QString>("dev-user"));
        // What the caller gets and what the next start would read have to be the same token.
        QCOMPARE(storedTokens(store)->accessToken, token);
        if (refreshes) {
            // The provider rotated the refresh token; the new one is kept.
            QVERIFY(!idp->isRefreshTokenLive(refresh));
            QVERIFY(idp->isRefreshTokenLive(*storedTokens(store)->refreshToken));
        }
    }

    void concurrentCallersShareOneRefresh() {
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        // 10e3 ms leave 10 s, inside the 60 s margin, so each caller needs a refresh. The provider
        // rotates refresh tokens, so a second grant with the same one would present a spent token;
        // all callers have to share the first.
        seedSession(store, service, clock, "dev-user", 10e3, true, accountA);
        Auth auth(&store, &browser, &clock);
        // The restore's profile fetch needs a token too and joins the same refresh.
        auto a = start(auth.accessToken());
        auto b = start(auth.accessToken());
        auto c = start(auth.refreshAccessToken());
        QTRY_VERIFY(a->done && b->done && c->done);
        QCOMPARE(grantsSent(service, "refresh_token"), 1);
        QVERIFY(!a->token.isEmpty());
        QCOMPARE(b->token, a->token);
        QCOMPARE(c->token, a->token);
        QCOMPARE(service.accountForToken(a->token), std::optional<QString>("dev-user"));
        QCOMPARE(storedTokens(store)->accessToken, a->token);
        // With the new token fresh, callers get it at once.
        QCOMPARE(await(auth.accessToken()), a->token);
        // The count has not moved, so the call above was served from the held token.
        QCOMPARE(grantsSent(service, "refresh_token"), 1);
    }

    void refreshReplyDefaults() {
        Session s;
        QVERIFY(restore(s));
        // Binds by position, not by name, so the order here must follow the declaration order in
        // Session.
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        // The seeded token lasts 3600e3 ms, so after 3600 s it has no time left and the next
        // accessToken() must refresh.
        clock.advance(3600s);
        // No "refresh_token" and no "expires_in": the spent refresh token stays, the lifetime is an hour.
        const QString access = service.issueAccessToken("dev-user");
        service.script("POST", tokenPath, DevReply::json(200, QJsonObject{{"access_token", access}}));
        QCOMPARE(await(auth.accessToken()), access);
        QCOMPARE(storedTokens(store)->refreshToken, std::optional(refresh));
        // Without "expires_in" the token counts as valid for 3600 s from now, kept in
        // milliseconds.
        QCOMPARE(storedTokens(store)->expiresAt, clock.nowMs() + 3600e3);

        // A lifetime within the margin: every call that needs a token refreshes, one at a time.
        idp->setAccessLifetime(30);
        // Uses up the default hour. The provider still accepts the stored refresh token, because
        // the scripted reply before did not spend it there.
        clock.advance(3600s);
        const QString first = await(auth.accessToken());
        const QString second = await(auth.accessToken());
        // A token with 30 s left lies within the 60 s margin at once, so the second call cannot
        // reuse the first one's.
        QVERIFY(first != second);
        // One scripted refresh and two answered by the provider: 1 + 2 = 3.
        QCOMPARE(grantsSent(service, "refresh_token"), 3);
        QCOMPARE(service.accountForToken(second), std::optional<QString>("dev-user"));
    }

    void validTokenServedDuringARefresh() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        // Has most of an hour left, so a refresh under way is no reason to make its callers wait.
        const QString held = storedTokens(store)->accessToken;
        DevReply reply = DevReply::text(200, tokenReplyBody(service, "dev-user"), "application/json");
        reply.hold = true;
        service.script("POST", tokenPath, reply);
        auto refreshing = start(auth.refreshAccessToken());
        // The refresh request has arrived and its reply is being held, so the next call is sure to
        // run in the middle of a refresh.
        QTRY_COMPARE(service.heldCount(), 1);
        QCOMPARE(await(auth.accessToken()), held);
        service.release();
        QTRY_VERIFY(refreshing->done);
        // The explicit refresh still delivers a new token, although the old one was good.
        QVERIFY(refreshing->token != held);
        QCOMPARE(grantsSent(service, "refresh_token"), 1);
    }

    void refreshFailure_data() {
        QTest::addColumn<int>("status"); // 0: the provider's own answer to an unknown token
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("endsSession");
        QTest::addColumn<QString>("message");
        // A refusal ends the session: the provider's own, a 401, or the error invalid_grant even
        // under a 500. Other trouble is reported as a server error and leaves the session alone,
        // since the refresh token may still be good.
        QTest::newRow("revoked refresh token")
            << 0 << QByteArray() << true << AuthError::signedOut().description();
        QTest::newRow("401") << 401 << QByteArray("{}") << true << AuthError::signedOut().description();
        QTest::newRow("invalid_grant under 500") << 500 << QByteArray("{\"error\":\"invalid_grant\"}") << true
                                                 << AuthError::signedOut().description();
        QTest::newRow("500 without JSON")
            << 500 << QByteArray("<html>oops</html>") << false << Auth::notAcceptedText();
        // The provider's error_description becomes the message when there is one, even under
        // status 200.
        QTest::newRow("200 without access token")
            << 200 << QByteArray("{\"error_description\":\"Try later\"}") << false << QString("Try later");
    }
    void refreshFailure() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, endsSession);
        QFETCH(QString, message);
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        QTRY_VERIFY(auth.isSignedIn());
        clock.advance(3600s); // the token is expiring now
        // Status 0 scripts nothing: the provider forgets the token and answers with its own
        // refusal.
        if (status == 0)
            idp->forgetRefreshToken(refresh);
        else
            service.script("POST", tokenPath, DevReply::text(status, body, "application/json"));

        auto a = start(auth.accessToken());
        auto b = start(auth.accessToken());
        QTRY_VERIFY(a->done && b->done);
        // Both callers wait for one refresh, so both must get the same error rather than the
        // second one trying again.
        QCOMPARE(grantsSent(service, "refresh_token"), 1);
        for (const auto& o : {a, b}) {
            QCOMPARE(o->message, message);
            QCOMPARE(o->authError, endsSession ? std::optional(AuthError::Kind::SignedOut)
                                               : std::optional(AuthError::Kind::Server));
        }
        // The signed-in state and both stored items change together; a profile left without tokens
        // would be a half-ended session.
        QCOMPARE(auth.isSignedIn(), !endsSession);
        QCOMPARE(store.items.contains("tokens"), !endsSession);
        QCOMPARE(store.items.contains("profile"), !endsSession);
        // The scripted failure was used up by the first attempt, so this call reaches the provider
        // itself and succeeds as the second grant.
        if (!endsSession) {
            // The session stays, and the next call tries again.
            QVERIFY(!await(auth.accessToken()).isEmpty());
            QCOMPARE(grantsSent(service, "refresh_token"), 2);
        }
    }

    void noRefreshToken() {
        Session s;
        // Seeds a session with an hour left and no refresh token.
        QVERIFY(restore(s, 3600e3, false));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        // An explicit refresh without a refresh token fails and keeps the session.
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.refreshAccessToken()));
        // The access token still has its hour, so the failed refresh costs nothing yet.
        QVERIFY(auth.isSignedIn());
        // An expiring token that nothing can refresh ends it.
        clock.advance(3600s);
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.accessToken()));
        QVERIFY(!auth.isSignedIn());
        QVERIFY(store.items.isEmpty());
        // The missing refresh token is noticed before anything is sent, in both failures above.
        QCOMPARE(service.countOf("POST", tokenPath), 0);
        // Signed out, the keychain is left alone.
        store.items.insert("unrelated", "x");
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.accessToken()));
        // The unrelated item survives, which shows that a failing call without a session does not
        // clear the store again.
        QCOMPARE(store.items.size(), 1);
    }

    // ---- Profile refresh ----

    void profileRefresh_data() {
        QTest::addColumn<int>("unauthorizedReplies"); // 401s before the real answer
        QTest::addColumn<int>("otherStatus");         // instead of the real answer; -1: cut connection
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("endsSession");
        // A 401 leads to one token refresh and one more try. If that try gets a 401 too, the
        // session ends. Other failures, a cut connection or a profile without a sub among them,
        // keep both the session and the old profile.
        QTest::newRow("200") << 0 << 0 << true << false;
        QTest::newRow("401, refresh, 200") << 1 << 0 << true << false;
        QTest::newRow("401 twice") << 2 << 0 << false << true;
        QTest::newRow("500") << 0 << 500 << false << false;
        QTest::newRow("transport failure") << 0 << -1 << false << false;
        QTest::newRow("unreadable profile") << 0 << 200 << false << false;
    }
    void profileRefresh() {
        QFETCH(int, unauthorizedReplies);
        QFETCH(int, otherStatus);
        QFETCH(bool, stored);
        QFETCH(bool, endsSession);
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        QTRY_VERIFY(auth.isSignedIn());
        // Renamed, and the request list cleared, after the start-up fetch has reached the
        // provider, so the counts below belong to refreshProfile() alone.
        idp->setProfile(QJsonObject{{"sub", "dev-user"}, {"name", "Renamed"}});
        service.clearRequests();

        if (unauthorizedReplies)
            service.script("GET", userinfoPath, DevReply::json(401, QJsonObject{{"error", "invalid_token"}}),
                           unauthorizedReplies);
        if (otherStatus == -1) {
            DevReply cut;
            cut.closeWithoutReply = true;
            // Every time: Qt sends an idempotent request once more on a dropped connection.
            service.script("GET", userinfoPath, cut, -1);
        } else if (otherStatus == 200) {
            service.script("GET", userinfoPath, DevReply::json(200, QJsonObject{{"name", "no sub"}}));
        } else if (otherStatus) {
            service.script("GET", userinfoPath, DevReply::json(otherStatus, QJsonObject{}));
        }
        await(auth.refreshProfile());

        // Also 1 after two 401s: the second one is not answered with another refresh.
        QCOMPARE(grantsSent(service, "refresh_token"), unauthorizedReplies ? 1 : 0);
        // A cut connection is left out because Qt may send that request again by itself.
        if (otherStatus != -1)
            QCOMPARE(count("GET", userinfoPath), unauthorizedReplies ? 2 : 1);
        QCOMPARE(auth.isSignedIn(), !endsSession);
        QCOMPARE(store.items.contains("tokens"), !endsSession);
        if (!endsSession)
            QCOMPARE(auth.profile()->name, std::optional<QString>(stored ? "Renamed" : "Dev User"));
        if (stored)
            QCOMPARE(Profile::fromJson(store.items.value("profile"))->name,
                     std::optional<QString>("Renamed"));
        // Puts the first name back at the provider.
        idp->setProfile(accountA);
    }

    // ---- Sign-out ----

    void signOutClearsAndRevokes() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        QVERIFY(auth.isSignedIn());

        auth.signOut();
        // Cleared at once, before the revocation is answered.
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.profile());
        QVERIFY(store.items.isEmpty());
        // Nothing has been sent yet: the clearing is done when signOut() returns, while the
        // revocation goes out later from the event loop. Signing out therefore does not depend on
        // the network.
        QCOMPARE(count("POST", revokePath), 0);
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.accessToken()));

        QTRY_COMPARE(count("POST", revokePath), 1);
        const QUrlQuery form = formOf(service.requestsTo("POST", revokePath).first());
        // The store is empty by now, so the model must have taken the refresh token out before
        // clearing it.
        QCOMPARE(form.queryItemValue("token"), refresh);
        QCOMPARE(form.queryItemValue("token_type_hint"), QString("refresh_token"));
        QCOMPARE(form.queryItemValue("client_id"), Config::clientId());
        QCOMPARE(idp->revoked(), QStringList{refresh});
        QVERIFY(!idp->isRefreshTokenLive(refresh));

        // The next start finds nobody signed in.
        Auth next(&store, &browser, &clock);
        QVERIFY(!next.isSignedIn());
    }

    // With no refresh token there is nothing to send; the access token is not revoked in its
    // place.
    void signOutWithoutRefreshTokenRevokesNothing() {
        Session s;
        QVERIFY(restore(s, 3600e3, false));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        auth.signOut();
        QVERIFY(store.items.isEmpty());
        // Gives a stray revocation the time to show up before the count.
        QTest::qWait(100);
        QCOMPARE(count("POST", revokePath), 0);
    }

    // ---- Work that outlives its session ----

    void refreshEndingAfterSignOutStoresNothing() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        clock.advance(3600s);
        // A complete, valid reply, so that only the ended session can keep its tokens out of the
        // store.
        DevReply reply = DevReply::text(200, tokenReplyBody(service, "dev-user"), "application/json");
        reply.hold = true;
        service.script("POST", tokenPath, reply);
        auto waiting = start(auth.accessToken());
        // Waits until the request is at the service. An earlier sign-out would not meet a refresh
        // under way.
        QTRY_COMPARE(service.heldCount(), 1);

        auth.signOut();
        service.release();
        QTRY_VERIFY(waiting->done);
        // Its caller learns the session changed, not that the new state (signed out) failed.
        QVERIFY(waiting->cancelled);
        QVERIFY(!waiting->authError);
        QVERIFY(!auth.isSignedIn());
        // The late reply brought fresh tokens; stored, they would sign the user back in at the
        // next start.
        QVERIFY(!store.items.contains("tokens"));
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.accessToken()));
        // The sign-out holds at the next start.
        Auth next(&store, &browser, &clock);
        QVERIFY(!next.isSignedIn());
        QVERIFY_THROWS_EXCEPTION(AuthError, await(next.accessToken()));
    }

    // Two refreshes of different sessions overlap here. The end of A's must neither hand A's
    // tokens to B nor clear the record of B's refresh that later callers join.
    void refreshOfThePreviousSessionAtANewSignIn() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        clock.advance(3600s);

        // A's refresh hangs while the user signs in as B.
        DevReply held = DevReply::text(200, tokenReplyBody(service, "dev-user"), "application/json");
        held.hold = true;
        // The first request to the token path takes this script, and that is A's refresh. B's code
        // exchange right after it gets the provider's own answer.
        service.script("POST", tokenPath, held);
        auto staleA = start(auth.accessToken());
        QTRY_COMPARE(service.heldCount(), 1);
        idp->setAccount(accountB);
        await(auth.signIn());
        QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
        QCOMPARE(auth.sub(), QString("user-b"));

        // B's token expires; B's refresh is slow to answer.
        clock.advance(3600s);
        DevReply slow;
        slow.header("Content-Type", "application/json");
        slow.chunks.append(DevChunk{tokenReplyBody(service, "user-b"), 400, false});
        service.script("POST", tokenPath, slow);
        auto firstB = start(auth.accessToken());
        // One grant for A and one for B; the code exchange in between has another grant type and
        // is not counted.
        QTRY_COMPARE(grantsSent(service, "refresh_token"), 2);

        service.release(); // A's refresh ends now, inside B's session
        QTRY_VERIFY(staleA->done);
        QVERIFY(staleA->cancelled);
        // B's refresh must still be running here, otherwise the next caller would get a ready
        // token and joining would not be tested.
        QVERIFY(!firstB->done);
        // A caller arriving now joins B's refresh; it does not spend B's refresh token again.
        auto secondB = start(auth.accessToken());
        QTRY_VERIFY(firstB->done && secondB->done);
        // A third grant would mean that the end of A's refresh had made the model forget B's.
        QCOMPARE(grantsSent(service, "refresh_token"), 2);
        QCOMPARE(service.accountForToken(firstB->token), std::optional<QString>("user-b"));
        QCOMPARE(secondB->token, firstB->token);
        QCOMPARE(storedTokens(store)->accessToken, firstB->token);
        QCOMPARE(auth.sub(), QString("user-b"));
    }

    // The previous session's refresh is refused while a new account signs in: its caller learns
    // that its session changed, and the new account stays signed in.
    void aRejectedRefreshOfThePreviousSessionKeepsTheNewOne() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;
        clock.advance(3600s);
        // invalid_grant normally ends the session, as in refreshFailure(). Here the refusal
        // belongs to A, so applying it to the current session would sign B out.
        DevReply refused = DevReply::json(400, QJsonObject{{"error", "invalid_grant"}});
        refused.hold = true;
        service.script("POST", tokenPath, refused);
        auto staleA = start(auth.accessToken());
        QTRY_COMPARE(service.heldCount(), 1);
        idp->setAccount(accountB);
        await(auth.signIn());
        QCOMPARE(auth.sub(), QString("user-b"));

        service.release();
        QTRY_VERIFY(staleA->done);
        // The caller gets a cancellation instead of a SignedOut error, because the session it
        // asked for is gone while another one is live.
        QVERIFY(staleA->cancelled);
        QVERIFY(!staleA->authError);
        QVERIFY(auth.isSignedIn());
        QCOMPARE(auth.sub(), QString("user-b"));
        // The store has to agree with the model: tokens and profile must both be B's.
        QCOMPARE(service.accountForToken(storedTokens(store)->accessToken), std::optional<QString>("user-b"));
        QCOMPARE(Profile::fromJson(store.items.value("profile"))->sub, QString("user-b"));
    }

    // The start-up profile fetch answers after the user signed out: nobody is signed back in,
    // and no profile is stored.
    void profileReplyAfterSignOutStoresNothing() {
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        seedSession(store, service, clock, "dev-user", 3600e3, true, accountA);
        // With no stored profile the model depends on the fetch to sign the user in, so a late
        // reply that was wrongly applied would show at once.
        store.items.remove("profile");
        DevReply late = DevReply::json(200, accountA);
        late.hold = true;
        service.script("GET", userinfoPath, late);
        Auth auth(&store, &browser, &clock);
        QTRY_COMPARE(service.heldCount(), 1);
        auth.signOut();
        service.release();
        // An idle service has sent its reply, and the 20 ms after that let the client handle it.
        QVERIFY(service.waitUntilIdle());
        QTest::qWait(20);
        QVERIFY(!auth.profile());
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!store.items.contains("profile"));
    }

    // A refresh reply without a refresh token keeps the old one, as in refreshReplyDefaults(). A
    // code exchange must not do so, since the old one belongs to another account.
    void codeExchangeWithoutRefreshTokenKeepsNone() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refreshA, model] = s;
        Auth& auth = *model;

        idp->setAccount(accountB);
        // The `false` leaves the refresh token out of B's reply.
        service.script("POST", tokenPath,
                       DevReply::text(200, tokenReplyBody(service, "user-b", false), "application/json"));
        await(auth.signIn());
        QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
        QCOMPARE(auth.sub(), QString("user-b"));
        QVERIFY(!storedTokens(store)->refreshToken);
        // Nothing is left to refresh with; A's refresh token is never sent for B.
        QVERIFY_THROWS_EXCEPTION(AuthError, await(auth.refreshAccessToken()));
        QCOMPARE(grantsSent(service, "refresh_token"), 0);
        // Still accepted by the provider, so it was neither spent nor revoked on B's behalf.
        QVERIFY(idp->isRefreshTokenLive(refreshA));
    }

    void unstorableTokensLeaveNoneOfThePreviousSession() {
        Session s;
        QVERIFY(restore(s));
        auto& [clock, store, browser, refresh, model] = s;
        Auth& auth = *model;

        // B's lifetime is too large to be written: B's session lives in memory only, and A's
        // stored tokens must not stay behind to be restored beside B's profile.
        idp->setAccount(accountB);
        // 1e306 s is a finite double, but in milliseconds it would be 1e309, beyond the largest
        // double of about 1.8e308. The expiry becomes infinite, which JSON has no way to write.
        const QJsonObject reply{{"access_token", service.issueAccessToken("user-b")}, {"expires_in", 1e306}};
        service.script("POST", tokenPath, DevReply::json(200, reply));
        await(auth.signIn());
        QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
        QCOMPARE(auth.sub(), QString("user-b"));
        QVERIFY(!store.items.contains("tokens"));
        Auth next(&store, &browser, &clock);
        // Signing in again is the price at the next start; a restored mix of two accounts would be
        // worse.
        QVERIFY(!next.isSignedIn());
    }

    void signInWithoutProfileDropsTheOldOne_data() {
        // Both rows begin with A's profile in the store. With the tokens it is also loaded into
        // the model; without them it is merely left behind, and the sign-in has to remove it all
        // the same.
        QTest::addColumn<bool>("restored"); // false: A's profile was left in the keychain without tokens
        QTest::newRow("previous session restored") << true;
        QTest::newRow("previous profile stored alone") << false;
    }
    void signInWithoutProfileDropsTheOldOne() {
        QFETCH(bool, restored);
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        if (restored)
            seedSession(store, service, clock, "dev-user", 3600e3, true, accountA);
        else
            store.items.insert("profile", encodeJson(accountA));
        Auth auth(&store, &browser, &clock);
        // Lets the start-up fetch reach the service first, so that the 500 scripted below goes to
        // the fetch of the sign-in. Without tokens there is no fetch, and 0 is met at once.
        QTRY_COMPARE(count("GET", userinfoPath), restored ? 1 : 0);
        QCOMPARE(auth.sub(), restored ? QString("dev-user") : QString());

        idp->setAccount(accountB);
        service.script("GET", userinfoPath, DevReply::json(500, QJsonObject{}));
        await(auth.signIn());
        // The code exchange succeeded and the profile did not, and without a profile nobody counts
        // as signed in.
        QCOMPARE(auth.lastError(), std::optional(Auth::noProfileText()));
        QVERIFY(!auth.profile());
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!store.items.contains("profile"));
        // B's tokens stay: the next start can finish the sign-in without the browser.
        QCOMPARE(service.accountForToken(storedTokens(store)->accessToken), std::optional<QString>("user-b"));
        Auth next(&store, &browser, &clock);
        QVERIFY(!next.isSignedIn()); // never A's profile beside B's tokens
        // The 500 was used up by the failed attempt, so this model's start-up fetch gets B's
        // profile from the provider and completes the sign-in.
        QTRY_COMPARE(next.sub(), QString("user-b"));
        QVERIFY(next.isSignedIn());
    }

    // ---- Sign-in ----

    // A userinfo reply that names no account is a failed sign-in, never a signed-in user.
    void signInWithoutASubjectFails_data() {
        // Each reply is a 200 with valid JSON; only the sub is unusable, being empty, absent or a
        // number.
        QTest::addColumn<QJsonObject>("userinfo");
        QTest::newRow("empty sub") << QJsonObject{{"sub", ""}, {"name", "Nobody"}};
        QTest::newRow("no sub") << QJsonObject{{"name", "Nobody"}};
        QTest::newRow("sub not text") << QJsonObject{{"sub", 5}, {"name", "Nobody"}};
    }
    void signInWithoutASubjectFails() {
        QFETCH(QJsonObject, userinfo);
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        Auth auth(&store, &browser, &clock);
        service.script("GET", userinfoPath, DevReply::json(200, userinfo));
        await(auth.signIn());
        QCOMPARE(auth.lastError(), std::optional(Auth::noProfileText()));
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.profile());
        QCOMPARE(auth.sub(), QString());
        // A stored profile without a sub would otherwise be read back at the next start.
        QVERIFY(!store.items.contains("profile"));
    }

    void signInSucceeds() {
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        Auth auth(&store, &browser, &clock);
        QVERIFY(!auth.isSignedIn());
        // Records each change, not just the final value, so a flag that flickered during the
        // second signIn() would be seen.
        QList<bool> signingIn;
        connect(&auth, &Auth::isSigningInChanged, this, [&] { signingIn.append(auth.isSigningIn()); });

        // Not awaited yet: the call runs up to its first suspension, and the flag is already set
        // by then.
        auto first = auth.signIn();
        QVERIFY(auth.isSigningIn());
        await(auth.signIn()); // a second call during the attempt returns at once
        // The second call opened no page of its own; a second one would carry another state and
        // verifier.
        QCOMPARE(browser.opened.size(), 1);
        await(std::move(first));
        QCOMPARE(signingIn, (QList<bool>{true, false}));
        QVERIFY2(auth.isSignedIn(), qPrintable(auth.lastErrorText()));
        QVERIFY(!auth.lastError());
        QCOMPARE(auth.profile()->displayName(), QString("Dev User"));

        // What went to the token endpoint: the verifier of the challenge in the authorize URL.
        const QUrlQuery authorize(browser.opened.first());
        const auto exchanges = service.requestsTo("POST", tokenPath);
        QCOMPARE(exchanges.size(), 1);
        const QUrlQuery form = formOf(exchanges.first());
        QCOMPARE(form.queryItemValue("grant_type"), QString("authorization_code"));
        // By default QUrlQuery may leave some characters percent-encoded, so the value is fully
        // decoded before it is compared with a plain URL.
        QCOMPARE(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), Config::callbackURL());
        QCOMPARE(form.queryItemValue("client_id"), Config::clientId());
        // Deriving the challenge again from the verifier that was sent must give the one in the
        // URL, which ties the exchange to this very attempt.
        QCOMPARE(pkce::challenge(form.queryItemValue("code_verifier")),
                 authorize.queryItemValue("code_challenge"));
        // 43 is the shortest verifier PKCE allows, and the length of 32 bytes in base64url without
        // padding.
        QCOMPARE(form.queryItemValue("code_verifier").size(), 43);
        // The client names itself by client_id in the form and sends no credentials in a header.
        QVERIFY(!exchanges.first().hasHeader("Authorization"));
        QCOMPARE(exchanges.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // Stored, and accepted by the service.
        QCOMPARE(Profile::fromJson(store.items.value("profile"))->sub, QString("dev-user"));
        QCOMPARE(service.accountForToken(await(auth.accessToken())), std::optional<QString>("dev-user"));
    }

    void signInFailures_data() {
        // `exchanges` shows how far an attempt got: 0 where the callback itself is refused, 1
        // where state and code passed and the token endpoint said no.
        QTest::addColumn<QString>("callbackQuery"); // "{state}" stands for the attempt's state
        QTest::addColumn<int>("tokenStatus");       // a scripted token reply, 0 for the provider's own
        QTest::addColumn<QByteArray>("tokenBody");
        QTest::addColumn<QString>("lastError"); // empty: none
        QTest::addColumn<int>("exchanges");
        const QString mismatch = AuthError::stateMismatch().description();
        // The description is percent-decoded and otherwise left as it is: %3Cb%3E arrives as <b>,
        // and the tags stay part of the text.
        QTest::newRow("error with description")
            << "error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E&state={state}" << 0 << QByteArray()
            << "<b>No</b>" << 0;
        QTest::newRow("error alone") << "error=access_denied&state={state}" << 0 << QByteArray()
                                     << "access_denied" << 0;
        // An error wins over a code in the same callback, so the code is not exchanged.
        QTest::newRow("error and code")
            << "error=server_error&code=abc&state={state}" << 0 << QByteArray() << "server_error" << 0;
        // The presence of the error parameter counts, not its value. With neither a value nor a
        // description to show, the general text is used.
        QTest::newRow("empty error beside a code")
            << "error=&code=abc&state={state}" << 0 << QByteArray() << Auth::notAcceptedText() << 0;
        QTest::newRow("error without a value beside a code")
            << "code=abc&error&state={state}" << 0 << QByteArray() << Auth::notAcceptedText() << 0;
        QTest::newRow("empty error with a description")
            << "error=&error_description=Denied&code=abc&state={state}" << 0 << QByteArray() << "Denied" << 0;
        QTest::newRow("state of another attempt")
            << "code=abc&state=somebodyElse" << 0 << QByteArray() << mismatch << 0;
        QTest::newRow("no state") << "code=abc" << 0 << QByteArray() << mismatch << 0;
        // The second state would match, but the first one is compared, and "x" fails.
        QTest::newRow("first state counts")
            << "code=abc&state=x&state={state}" << 0 << QByteArray() << mismatch << 0;
        // The state matches here, and an empty code counts as none.
        QTest::newRow("no code") << "state={state}&code=" << 0 << QByteArray() << Auth::noCodeText() << 0;
        // State and code pass the local checks, so "abc" goes to the provider, which refuses it in
        // its own words.
        QTest::newRow("unknown code") << "code=abc&state={state}" << 0 << QByteArray()
                                      << "The sign-in code is invalid or was already used." << 1;
        QTest::newRow("invalid_grant without description")
            << "code=abc&state={state}" << 400 << QByteArray("{\"error\":\"invalid_grant\"}")
            << "invalid_grant" << 1;
        QTest::newRow("500 without JSON")
            << "code=abc&state={state}" << 500 << QByteArray("oops") << Auth::notAcceptedText() << 1;
    }
    void signInFailures() {
        QFETCH(QString, callbackQuery);
        QFETCH(int, tokenStatus);
        QFETCH(QByteArray, tokenBody);
        QFETCH(QString, lastError);
        QFETCH(int, exchanges);
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        // Answers in place of the provider, which therefore never issues a code in this test. The
        // state differs in each attempt, so it is taken from the URL just opened and put where the
        // row says {state}.
        browser.respond = [callbackQuery](const QUrl& url) {
            QString query = callbackQuery;
            query.replace("{state}", stateOf(url));
            return QUrl(Config::callbackURL() + "?" + query);
        };
        if (tokenStatus)
            service.script("POST", tokenPath, DevReply::text(tokenStatus, tokenBody, "application/json"));
        Auth auth(&store, &browser, &clock);
        await(auth.signIn());
        QVERIFY(!auth.isSigningIn());
        QCOMPARE(service.countOf("POST", tokenPath), exchanges);
        QCOMPARE(auth.lastErrorText(), lastError);
        QVERIFY(!auth.isSignedIn());
        // A failed attempt leaves nothing behind, neither tokens nor a profile.
        QVERIFY(store.items.isEmpty());
    }

    void cancelledSignInIsSilent() {
        ManualClock clock;
        MemorySecretStore store;
        StandInBrowser browser;
        Auth auth(&store, &browser, &clock);
        // A failed attempt leaves its text until the next attempt starts.
        browser.respond = [](const QUrl&) { return QUrl(Config::callbackURL() + "?error=nope"); };
        await(auth.signIn());
        // The callback above carries no state, and still its error is reported instead of a state
        // mismatch: the error is looked at first.
        QCOMPARE(auth.lastErrorText(), QString("nope"));
        browser.userCancels = true;
        await(auth.signIn());
        QVERIFY(!auth.isSigningIn());
        // Closing the browser is the user's choice and sets no error, and the text of the earlier
        // attempt is gone as well.
        QVERIFY(!auth.lastError());
        QCOMPARE(service.countOf("POST", tokenPath), 0);
    }
};

// Network replies and timers need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
