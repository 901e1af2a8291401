/*
 * Runs an AppModel with its stores, sync and sign-in against a DevService over HTTP, and checks
 * that what it shows, saves and sends belongs to the account signed in. A test first puts a
 * session into `secrets` and files into `dir`, then calls makeModel(), because the model takes
 * both up while it is being built. The model's timers follow `clock`, which moves only when a test
 * advances it, while replies arrive through the event loop. So checks right after a call cover
 * what the model does synchronously, and QTRY_ checks cover what needs the service. The service,
 * its accounts and the clock live through the whole run, so tests compare with counts taken
 * beforehand.
 */
#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "auth/Tokens.h"
#include "common/TestSupport.h"
#include "devservice/AccountModule.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "store/SettingsStore.h"
#include "support/Json.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;
using testsupport::await;

namespace {

// The browser: loads the provider's authorize URL and stops at the redirect to the callback.
class FollowingBrowser : public BrowserSession {
public:
    // Takes the URL by value, so the coroutine frame owns it across the co_await. A reply without
    // a Location header yields an empty URL.
    QCoro::Task<QUrl> authenticate(QUrl url, QString) override {
        // Created on the first call, when the application object already exists, and never
        // deleted, so it is not torn down after that object at exit.
        static QNetworkAccessManager* nam = new QNetworkAccessManager;
        QNetworkRequest request(url);
        // Qt 6 follows redirects by default. The request would then run on to the callback
        // address, and the Location header read below would be lost.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = nam->get(request);
        co_await qCoro(reply).waitForFinished();
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        // The coroutine resumes from the reply's finished signal, where deleting the reply
        // directly is not allowed, so the deletion waits for the event loop.
        reply->deleteLater();
        co_return location;
    }
    void cancel() override {}
    bool isPending() const override { return false; }
};

// What a request of the model's client got for its token.
struct TokenOutcome {
    // Set last on every path, so once it is true the other two fields are final.
    bool done = false;
    bool signedOut = false;
    // Stays empty unless a token was handed out.
    QString token;
};

// Callers drop the returned task. A QCoro task starts at once and runs on without its Task object,
// so the api and the outcome are taken by value and live in the coroutine frame. If nothing
// suspends, `done` is already true when the call returns.
QCoro::Task<> collectToken(TesmorAPI api, std::shared_ptr<TokenOutcome> out) {
    try {
        out->token = co_await api.token();
    } catch (const AuthError& e) {
        // Tells a refusal for being signed out from other auth errors. Other exceptions end in the
        // empty handler below and leave signedOut false, yet `done` is still set, so a waiting
        // test ends.
        out->signedOut = e.isSignedOut();
    } catch (...) {
    }
    out->done = true;
}

// A chat with one user message whose text is derived from the title. `at` fills both of its times.
Chat chatNamed(const QString& id, const QString& title, double at) {
    ChatMessage m{IDs::make(), "user", "hello from " + title, {}, {}, {}, {}, {}, {}};
    return Chat{id, title, at, at, {m}};
}

} // namespace

// Qt Test calls the private slots: initTestCase once, init before each test function and each data
// row, and a slot ending in _data to supply the rows of its namesake. Models are locals of the
// tests, so they are destroyed before the members they point to.
class TestAppModel : public QObject {
    Q_OBJECT

    DevService service;
    // Replaced by init for each test, which deletes the previous directory with its contents.
    std::unique_ptr<QTemporaryDir> dir;
    MemorySecretStore secrets;
    FollowingBrowser browser;
    // Starts at the real time and is shared by the tests, so their advances add up. Times in test
    // data are therefore taken relative to nowMs().
    ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};

    IdentityModule* identity() { return service.module<IdentityModule>(); }
    AccountModule* accounts() { return service.module<AccountModule>(); }

    QString chatsDir() const { return dir->filePath("Chats"); }

    // Sets whom the provider reports at the following browser sign-in, so it has to run before
    // auth()->signIn().
    void signInProfile(const QString& sub, const QString& name) {
        identity()->setAccount(QJsonObject{{"sub", sub}, {"name", name}, {"email", sub + "@tesmor.test"}});
    }

    // Leaves the session of `sub` in the keychain as a previous run would.
    void seedSession(const QString& sub) {
        identity()->setProfile(QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}});
        Tokens tokens;
        tokens.accessToken = service.issueAccessToken(sub);
        tokens.refreshToken = identity()->issueRefreshToken(sub);
        // One hour ahead on the model's clock, in milliseconds, so a fresh model needs no refresh.
        // Advancing the clock by 3600s reaches this moment exactly.
        tokens.expiresAt = clock.nowMs() + 3600'000;
        // The session is two entries, the tokens and the profile, each encoded as JSON. Both must
        // be there before makeModel(), since the tests expect a signed-in model straight from the
        // constructor.
        secrets.items.insert("tokens", encodeJson(tokens.toJson()));
        secrets.items.insert("profile", encodeJson(QJsonObject{{"sub", sub}, {"name", sub}}));
    }

    // Files of `sub` on disk: one chat and one folder holding it.
    void seedFiles(const QString& sub, const QString& chatId, const QString& folderId) {
        // The QVERIFYs here return from this helper only. The calling test is marked as failed but
        // carries on.
        QString error;
        // Dated one second back, so changes a test makes at nowMs() are newer than the seeded
        // chat.
        QVERIFY(writeChatsFile(ChatStore::accountFile(chatsDir(), sub, ".json"),
                               {chatNamed(chatId, "chat of " + sub, clock.nowMs() - 1000)}, &error));
        FolderDocument doc;
        doc.folders.append(
            Folder{folderId, "folder of " + sub, 0, clock.nowMs() - 1000, clock.nowMs() - 1000});
        doc.assignments.append(FolderAssignment{chatId, folderId, clock.nowMs() - 1000});
        // QFile creates no parent directories, so the chats directory must exist by now.
        QFile file(ChatStore::accountFile(chatsDir(), sub, ".folders.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when `file` goes out of scope, which is before the test
        // builds a model that reads it.
        file.write(encodeJson(doc.toJson()));
    }

    // Builds a model on the fixture's secrets, browser, clock and directories. The first three are
    // handed over as plain pointers and stay owned by the fixture, so a second model would see the
    // same session.
    std::unique_ptr<AppModel> makeModel() {
        AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.clock = &clock;
        services.chatsDirectory = chatsDir();
        services.filesDirectory = dir->filePath("Files");
        return std::make_unique<AppModel>(services);
    }

    // Counts requests recorded since init last cleared them. A request that carries no account
    // matches none.
    int requestsOf(const QByteArray& method, const QString& path, const QString& account) {
        int n = 0;
        for (const auto& r : service.requestsTo(method, path))
            if (r.account == account)
                ++n;
        return n;
    }

    // Signs in through Auth directly, which leaves the stores where they were; the syncAccount()
    // at the end moves them to the new account. model.signIn() needs no such second step, as
    // signInSequenceAlignsOrShowsItsFailure checks.
    void signIn(AppModel& model, const QString& sub) {
        signInProfile(sub, sub);
        await(model.auth()->signIn());
        QCOMPARE(model.auth()->sub(), sub);
        model.syncAccount();
    }

private slots:
    // The service is started before it is asked for its addresses, and Config has them before the
    // first model is built.
    void initTestCase() {
        QVERIFY(service.start());
        Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                             service.url("/oauth/authorize"));
    }
    void init() {
        // Must come before clearRequests(). A request still under way from the previous test's
        // model would otherwise be recorded among those of the next test.
        QVERIFY(service.waitUntilIdle());
        dir = std::make_unique<QTemporaryDir>();
        secrets.items.clear();
        service.clearScripts();
        service.clearRequests();
    }

    // Up to the first QTRY_ no event loop runs, so the session, the chats, the folders and the
    // owner of the sync must all be in place when the constructor returns.
    void startWithStoredSessionLoadsAndSyncs() {
        seedSession("alice");
        seedFiles("alice", "chatalice1", "foldalice1");
        accounts()->account("alice").balance = 1234;

        auto model = makeModel();
        QVERIFY(model->auth()->isSignedIn());
        QCOMPARE(model->store()->owner(), std::optional<QString>("alice"));
        QCOMPARE(model->store()->chats().size(), 1);
        QCOMPARE(model->store()->chats()[0].id, QString("chatalice1"));
        QCOMPARE(model->folders()->document().folders.size(), 1);
        QCOMPARE(model->folders()->filed().value("chatalice1"), QString("foldalice1"));
        QCOMPARE(model->sync()->owner(), std::optional<QString>("alice"));

        // Both syncs and the balance go out at once, before any window exists.
        QTRY_VERIFY(requestsOf("GET", "/api/chats", "alice") >= 1);
        QTRY_VERIFY(requestsOf("PUT", "/api/folders", "alice") >= 1);
        QTRY_VERIFY(model->billing().has_value());
        // The value comes from the account set up above, so this also shows that the request was
        // answered for alice and not for someone else.
        QCOMPARE(model->billing()->balance, std::optional<qint64>(1234));
        // The local chat reaches the service.
        QTRY_VERIFY(requestsOf("PUT", "/api/chats", "alice") >= 1);
    }

    void signOutFlushesRevokesAndClears() {
        seedSession("alice");
        seedFiles("alice", "chatalice1", "foldalice1");
        auto model = makeModel();
        QTRY_VERIFY(model->billing().has_value());
        model->store()->rename("chatalice1", "renamed before sign-out");
        model->setSelection("chatalice1");
        model->setDraft("half a thought");

        // The service keeps its list of revoked tokens between tests, so only the growth by one
        // counts.
        const int revokedBefore = int(identity()->revoked().size());
        // The local effects are checked at once, without an event loop. Only the revocation needs
        // the network and is waited for.
        model->signOut();
        QVERIFY(!model->auth()->isSignedIn());
        QVERIFY(!model->billing().has_value());
        QVERIFY(!model->selection());
        QVERIFY(model->draft().isEmpty());
        QCOMPARE(model->store()->owner(), std::nullopt);
        QVERIFY(model->store()->chats().isEmpty());
        QVERIFY(model->folders()->document().folders.isEmpty());
        QVERIFY(secrets.items.isEmpty());
        QTRY_COMPARE(int(identity()->revoked().size()), revokedBefore + 1);

        // The rename made just before was written out, not lost.
        ChatStore reader(&clock, chatsDir());
        reader.claim("alice");
        QCOMPARE(reader.chats().value(0).title, QString("renamed before sign-out"));

        // Signed out, nothing asks for the balance.
        const int before = service.countOf("GET", "/api/billing");
        model->refreshBalance(true);
        // The absence of a request cannot be waited for, so this gives a stray one 50 ms to arrive
        // before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(service.countOf("GET", "/api/billing"), before);
    }

    void signInSequenceAlignsOrShowsItsFailure_data() {
        QTest::addColumn<int>("tokenStatus"); // 0: the provider's own answer
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("accepted") << 0 << true;
        QTest::newRow("code refused") << 400 << false;
    }
    // A non-zero status scripts the token endpoint to refuse the code. The description holds
    // markup characters, which would come out changed if the text were escaped or stripped on its
    // way to the toast.
    void signInSequenceAlignsOrShowsItsFailure() {
        QFETCH(int, tokenStatus);
        QFETCH(bool, signedIn);
        seedFiles("carol", "chatcarol1", "foldcarol1");
        accounts()->account("carol").balance = 77;
        auto model = makeModel();
        QVERIFY(!model->auth()->isSignedIn());
        signInProfile("carol", "Carol");
        if (tokenStatus)
            service.script(
                "POST", "/functions/v1/oauth/token",
                DevReply::json(tokenStatus, QJsonObject{{"error", "invalid_grant"},
                                                        {"error_description", "<b>No</b> & never"}}));
        QSignalSpy toasts(model.get(), &AppModel::toastShown);
        model->signIn(); // returns at once, the browser still to come
        QVERIFY(model->auth()->isSigningIn());
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QCOMPARE(model->auth()->isSignedIn(), signedIn);
        if (signedIn) {
            // The stores took up the new account without anyone else asking.
            QCOMPARE(model->store()->owner(), std::optional<QString>("carol"));
            QCOMPARE(model->store()->chats().value(0).id, QString("chatcarol1"));
            // Missing billing and a missing balance both read as 0, so the check keeps polling
            // until the 77 set above arrives.
            QTRY_COMPARE(model->billing() ? model->billing()->balance.value_or(0) : 0, qint64(77));
            QCOMPARE(toasts.count(), 0);
        } else {
            // The provider's words, as they came, in the toast.
            QVERIFY(model->auth()->lastError());
            QTRY_COMPARE(toasts.count(), 1);
            QCOMPARE(toasts.at(0).at(0).toString(), *model->auth()->lastError());
            QCOMPARE(model->store()->owner(), std::nullopt);
        }
    }

    // Covers each place where something of the first account could stay in view: chats, selection,
    // folders, settings and balance.
    void secondAccountSeesNothingOfTheFirst() {
        seedSession("alice");
        seedFiles("alice", "chatalice1", "foldalice1");
        seedFiles("bob", "chatbob0001", "foldbob001");
        accounts()->account("alice").balance = 111;
        accounts()->account("bob").balance = 222;
        accounts()->account("alice").disabledModels = {"alice-off"};

        auto model = makeModel();
        QTRY_COMPARE(model->billing() ? model->billing()->balance.value_or(0) : 0, qint64(111));
        // Loaded so that there are settings of Alice to drop. Without this, the later check for
        // missing settings would pass trivially.
        model->settings()->load();
        QTRY_VERIFY(model->settings()->settings().has_value());
        model->setSelection("chatalice1");

        // Bob signs in over Alice's session.
        signIn(*model, "bob");
        QCOMPARE(model->store()->owner(), std::optional<QString>("bob"));
        QCOMPARE(model->store()->chats().size(), 1);
        QCOMPARE(model->store()->chats()[0].id, QString("chatbob0001"));
        QVERIFY(!model->selection()); // Alice's chat is gone from view
        QCOMPARE(model->folders()->document().folders.size(), 1);
        QCOMPARE(model->folders()->document().folders[0].id, QString("foldbob001"));
        QVERIFY(!model->settings()->settings().has_value());
        QTRY_COMPARE(model->billing() ? model->billing()->balance.value_or(0) : 0, qint64(222));
        // Every request made after the switch is Bob's.
        const int firstBob = [&] {
            for (const auto& r : service.requests())
                if (r.account == QString("bob"))
                    return r.sequence;
            return 0;
        }();
        QTRY_VERIFY(requestsOf("GET", "/api/chats", "bob") >= 1);
        // Only /api/ paths are compared. A request without an account reads as "none" and fails
        // too.
        for (const auto& r : service.requests())
            if (r.sequence > firstBob && r.path.startsWith("/api/"))
                QCOMPARE(r.account.value_or("none"), QString("bob"));
        // Alice's files are still hers.
        ChatStore reader(&clock, chatsDir());
        reader.claim("alice");
        QCOMPARE(reader.chats().value(0).id, QString("chatalice1"));
    }

    // Aligning with the account already held must be silent in the stores, even though it asks the
    // service again. A private chat with a run is the sensitive case, since a real change of
    // account ends both.
    void repeatedAlignmentChangesNothing() {
        seedSession("alice");
        seedFiles("alice", "chatalice1", "foldalice1");
        auto model = makeModel();
        QTRY_VERIFY(model->billing().has_value());

        // A private chat with a running answer, selected.
        Chat privateChat = chatNamed(IDs::make(), "private", clock.nowMs());
        model->store()->setPrivateChat(privateChat);
        model->setSelection(privateChat.id);
        CancellationToken run;
        model->addRun(privateChat.id, run);

        // The spies start after the setup, so they count only what the two syncAccount() calls
        // cause.
        QSignalSpy chats(model->store(), &ChatStore::chatsChanged);
        QSignalSpy folders(model->folders(), &FolderStore::documentChanged);
        QSignalSpy settings(model->settings(), &SettingsStore::settingsChanged);
        QSignalSpy selection(model.get(), &AppModel::selectionChanged);
        const int pulls = service.countOf("GET", "/api/chats");
        const int balances = service.countOf("GET", "/api/billing");

        model->syncAccount();
        model->syncAccount();
        QVERIFY(!run.isCancelled());
        QVERIFY(model->store()->privateChat().has_value());
        QCOMPARE(model->selection(), std::optional<QString>(privateChat.id));
        QVERIFY(model->isBusy());
        QCOMPARE(chats.count(), 0);
        QCOMPARE(folders.count(), 0);
        QCOMPARE(settings.count(), 0);
        QCOMPARE(selection.count(), 0);
        // ... and still asks for both syncs and the balance again.
        QTRY_VERIFY(service.countOf("GET", "/api/chats") > pulls);
        // Each of the two calls asks for the balance, hence two more. For the chats one further
        // pull is enough.
        QTRY_VERIFY(service.countOf("GET", "/api/billing") >= balances + 2);
    }

    void leavingThePrivateChatEndsIt() {
        seedSession("alice");
        auto model = makeModel();
        Chat privateChat = chatNamed(IDs::make(), "private", clock.nowMs());
        // The `true` marks the answer as pending, the state of one whose text is still to come.
        ChatMessage answer{IDs::make(), "assistant", "", {}, {}, {}, true, {}, {}};
        privateChat.messages.append(answer);
        model->store()->setPrivateChat(privateChat);
        model->setSelection(privateChat.id);
        CancellationToken run, poll;
        model->addRun(privateChat.id, run);
        // Runs are registered under the chat's id but video polls under the message's id. Ending
        // the chat's work therefore has to go through its messages to find the polls.
        model->addVideoPoll(answer.id, poll);

        model->setSelection(privateChat.id); // writing the same id keeps it
        QVERIFY(model->store()->privateChat().has_value());
        QVERIFY(!run.isCancelled());

        // The private chat ends when the selection moves to another id, not when the other chat is
        // created.
        const QString other = model->store()->create("stored");
        model->setSelection(other);
        QVERIFY(run.isCancelled());
        QVERIFY(poll.isCancelled());
        QVERIFY(!model->runs().contains(privateChat.id));
        QVERIFY(!model->videoPolls().contains(answer.id));
        QVERIFY(!model->store()->privateChat());
        QVERIFY(!model->store()->chat(privateChat.id)); // gone for good
    }

    // Signing out has to settle an answer in progress before the chats are saved. Otherwise the
    // file would keep a pending message that nothing will ever complete.
    void signingOutStopsTheAccountsWork() {
        seedSession("alice");
        auto model = makeModel();
        const QString id = model->store()->create("asking");
        const QString answerId = IDs::make();
        model->store()->update(id, true, [&](Chat& chat) {
            chat.messages.append(ChatMessage{answerId, "assistant", "", {}, {}, {}, true, {}, {}});
        });
        CancellationToken run;
        model->addRun(id, run);
        model->settings()->load();
        QTRY_VERIFY(model->settings()->settings().has_value());

        model->signOut();
        QVERIFY(run.isCancelled());
        QVERIFY(model->runs().isEmpty());
        QVERIFY(!model->settings()->settings().has_value());
        QVERIFY(model->settings()->models().isEmpty());
        // The answer that never came is finished, and written out as such.
        ChatStore reader(&clock, chatsDir());
        reader.claim("alice");
        const auto chat = reader.chat(id);
        QVERIFY(chat);
        // Refers into the local copy `chat`, not into the reader's own list.
        const ChatMessage& answer = chat->messages.last();
        QCOMPARE(answer.id, answerId);
        QVERIFY(!answer.pending.value_or(false));
        // A missing error falls back to an empty MessageError, so the comparison fails cleanly
        // instead of reading an empty optional.
        QCOMPARE(answer.error.value_or(MessageError{}).code, std::optional<QString>("STOPPED"));
    }

    void removalsReachFoldersThenSyncOnce() {
        seedSession("alice");
        auto model = makeModel();
        const QString a = model->store()->create("first");
        const QString b = model->store()->create("second");
        const auto folder = model->folders()->create("Work");
        QVERIFY(folder);
        QVERIFY(model->folders()->assign({a, b}, folder));

        // Gets one entry for each documentChanged, telling whether the sync had already recorded
        // the deletion at that moment. A single false therefore proves both the order and that
        // there was one change.
        QList<bool> deletesRecordedWhenFoldersChanged;
        QSignalSpy documents(model->folders(), &FolderStore::documentChanged);
        // A direct connection runs inside the emit, so it sees the state between the two steps.
        // The spy above can count the signals but not tell this order.
        connect(model->folders(), &FolderStore::documentChanged, this, [&] {
            deletesRecordedWhenFoldersChanged.append(model->sync()->state().deletes.contains(a));
        });
        model->store()->removeAll();
        QCOMPARE(documents.count(), 1);                                    // one unfiling for both chats
        QCOMPARE(deletesRecordedWhenFoldersChanged, QList<bool>({false})); // folders first
        QVERIFY(model->folders()->filed().isEmpty());
        QVERIFY(model->sync()->state().deletes.contains(a));
        QVERIFY(model->sync()->state().deletes.contains(b));
    }

    void pulledDeletionClearsTheSelection() {
        seedSession("alice");
        auto model = makeModel();
        const QString kept = model->store()->create("kept");
        const QString gone = model->store()->create("gone");
        clock.advance(2s); // the push delay
        // One PUT for each of the two chats. Both have to be at the service before one can be
        // deleted there.
        QTRY_VERIFY(requestsOf("PUT", "/api/chats", "alice") >= 2);
        // Lets the running sync finish, so that the pull requested below starts after the
        // deletion.
        QTRY_VERIFY(!model->sync()->isRunning());

        // Another device deletes one chat at the service.
        const QString token = service.issueAccessToken("alice");
        HttpRequest del;
        del.method = "DELETE";
        del.url =
            service.url("/api/chats?id=" + gone + "&at=" + QString::number(qint64(clock.nowMs() + 5000)));
        del.setHeader("Authorization", "Bearer " + token.toUtf8());
        // Integer division accepts any status from 200 to 299.
        QCOMPARE(await(net::send(del)).status / 100, 2);

        model->setSelection(kept);
        model->sync()->syncSoon(0ms);
        QTRY_VERIFY(!model->store()->chat(gone));
        QCOMPARE(model->selection(), std::optional<QString>(kept)); // a kept selection stays

        model->setSelection(kept);
        QVERIFY(model->store()->chat(kept));
        // Now the selected chat goes.
        del.url =
            service.url("/api/chats?id=" + kept + "&at=" + QString::number(qint64(clock.nowMs() + 6000)));
        QCOMPARE(await(net::send(del)).status / 100, 2);
        // No delay, so the pull runs without the clock being advanced.
        model->sync()->syncSoon(0ms);
        QTRY_VERIFY(!model->selection());
    }

    void noticeAfterTheModelIsGoneIsDropped() {
        auto model = makeModel();
        // Copies the callback, so it can still be called after the model and its folder store are
        // destroyed.
        auto notice = model->folders()->onNotice;
        model->folders()->onNotice("You can have up to 200 folders.");
        QCOMPARE(model->toast(), std::optional<QString>("You can have up to 200 folders."));
        model.reset();
        notice("late"); // holds the model weakly: nothing happens, nothing crashes
    }

    // The steps put the life of a toast above 3000 ms and at most 3500 ms. "Saved" is shown at 2.0
    // s, is still there at 3.6 s when "Copied" would have ended, and is gone at 5.5 s.
    void toastTiming() {
        auto model = makeModel();
        QSignalSpy changes(model.get(), &AppModel::toastChanged);
        model->show("Copied");
        clock.advance(2s);
        model->show("Saved");
        QCOMPARE(model->toast(), std::optional<QString>("Saved"));
        clock.advance(1600ms); // the first toast's time is up, the second stays
        QCOMPARE(model->toast(), std::optional<QString>("Saved"));
        clock.advance(1900ms);
        QVERIFY(!model->toast());
        // One change each for "Copied", for "Saved" and for the clearing. The end of the first
        // toast's time adds none.
        QCOMPARE(changes.count(), 3);

        // The same text again notifies nothing but restarts the timer.
        model->show("Saved");
        clock.advance(3000ms);
        changes.clear();
        model->show("Saved");
        QCOMPARE(changes.count(), 0);
        // 6000 ms after the first show. Had the second show not restarted the timer, the toast
        // would be gone by now.
        clock.advance(3000ms);
        QCOMPARE(model->toast(), std::optional<QString>("Saved"));
        clock.advance(500ms);
        QVERIFY(!model->toast());
    }

    // A profile without a subject names no account: nobody is signed in, and no store writes the
    // hidden files an empty account id would name.
    void aProfileWithoutASubjectSignsNobodyIn() {
        auto model = makeModel();
        signInProfile("", "Nobody");
        await(model->auth()->signIn());
        QCOMPARE(model->auth()->lastError(), std::optional(Auth::noProfileText()));
        model->syncAccount();
        QVERIFY(!model->auth()->isSignedIn());
        QVERIFY(!model->store()->owner());
        // With no owner the chat may live in memory, but the flushes below must not put it on
        // disk.
        model->store()->create("a chat of nobody");
        model->store()->flush();
        model->folders()->flush();
        model->sync()->claim(std::nullopt);
        // QDir::Hidden is needed because a file named by an empty id would start with a dot, which
        // a plain listing leaves out on Unix.
        QCOMPARE(QDir(chatsDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void lateBalanceOfAnotherAccountIsDropped() {
        seedSession("alice");
        DevReply held = DevReply::json(200, QJsonObject{{"enabled", true}, {"balance", 999}});
        // A held reply stays at the service until release(). It is scripted before makeModel(),
        // since the model asks for the balance as soon as it starts.
        held.hold = true;
        service.script("GET", "/api/billing", held);
        auto model = makeModel();
        QTRY_COMPARE(service.heldCount(), 1); // Alice's balance is on its way
        signIn(*model, "carol");
        // Read from the service and not written as a number, because an earlier test may have
        // changed Carol's balance.
        const qint64 carols = accounts()->account("carol").balance;
        QTRY_COMPARE(model->billing() ? model->billing()->balance.value_or(0) : 0, carols);
        service.release(); // Alice's reply lands after the switch
        QTRY_COMPARE(service.heldCount(), 0);
        // Gives the client time to handle the late reply. If it were taken over, the balance would
        // now be 999.
        QTest::qWait(100);
        QCOMPARE(model->billing()->balance, std::optional<qint64>(carols));
    }

    // Between the token exchange and the profile, Auth is already dealing with Bob while the
    // stores still hold Alice's chats. Requests sent in that window must not go out under his
    // name.
    void noRequestOfOneAccountCarriesAnothersToken() {
        seedSession("alice");
        auto model = makeModel();
        QTRY_VERIFY(model->billing().has_value());
        model->store()->create("alice's draft chat");

        // Bob's sign-in stops after the token exchange, before his profile arrives.
        DevReply held = DevReply::json(200, QJsonObject{{"sub", "bob"}, {"name", "bob"}});
        held.hold = true;
        service.script("GET", "/functions/v1/oauth/userinfo", held);
        signInProfile("bob", "bob");
        // Requests up to here are left out of the check below; 0 when none has been recorded.
        const int firstSeq = service.requests().isEmpty() ? 0 : service.requests().last().sequence;
        // The task starts at once and advances while QTRY_COMPARE runs the event loop. It is kept
        // so that it can be awaited after the release.
        auto signingIn = model->auth()->signIn();
        QTRY_COMPARE(service.heldCount(), 1);

        // Alice's stores keep working in this window.
        model->sync()->syncSoon(0ms);
        model->folders()->syncSoon(0ms);
        model->refreshBalance(true);
        // Reaches the push delay, so that Alice's new chat is due to be sent within the window.
        clock.advance(2s);
        QTest::qWait(200);
        for (const auto& r : service.requests())
            if (r.sequence > firstSeq && r.path.startsWith("/api/"))
                QVERIFY2(r.account != QString("bob"), qPrintable(r.method + " " + r.path));

        service.release();
        await(std::move(signingIn));
        QCOMPARE(model->auth()->sub(), QString("bob"));
        model->syncAccount();
        QTRY_VERIFY(requestsOf("GET", "/api/chats", "bob") >= 1);
        // Bob's history never received Alice's chat.
        for (const auto& r : service.requestsTo("PUT", "/api/chats"))
            if (r.account == QString("bob"))
                QVERIFY(!r.body.contains("alice's draft chat"));
    }

    // A token goes only to work of the account the stores are aligned with: asked while they
    // hold another account, none is even fetched; when they change while it is refreshed, the
    // fresh token is not handed out.
    void tokensOnlyForTheAlignedAccount_data() {
        QTest::addColumn<bool>("switchWhileRefreshing");
        QTest::newRow("stores of another account when asked") << false;
        QTest::newRow("stores switched during the refresh") << true;
    }
    void tokensOnlyForTheAlignedAccount() {
        QFETCH(bool, switchWhileRefreshing);
        seedSession("alice");
        auto model = makeModel();
        QTRY_VERIFY(model->billing().has_value());
        // The model's own start-up requests must be over, so that they do not use up the reply
        // scripted below.
        QVERIFY(service.waitUntilIdle());
        clock.advance(3600s); // alice's token needs a refresh now
        const QJsonObject fresh{{"access_token", service.issueAccessToken("alice")},
                                {"expires_in", 3600},
                                {"refresh_token", identity()->issueRefreshToken("alice")}};
        DevReply held = DevReply::json(200, fresh);
        held.hold = true;
        service.script("POST", "/functions/v1/oauth/token", held);
        const int refreshesBefore = service.countOf("POST", "/functions/v1/oauth/token");
        auto outcome = std::make_shared<TokenOutcome>();

        if (!switchWhileRefreshing) {
            // Only the chat store moves, while Auth still has Alice signed in. That mismatch alone
            // must be enough to refuse the token.
            model->store()->claim(QStringLiteral("someone-else"));
            collectToken(model->api(), outcome);
            // Checked without running the event loop, so the refusal must come before anything is
            // awaited.
            QVERIFY(outcome->done);
            QVERIFY(outcome->signedOut);
            QTest::qWait(50);
            QCOMPARE(service.countOf("POST", "/functions/v1/oauth/token"), refreshesBefore);
            return;
        }
        collectToken(model->api(), outcome);
        QTRY_COMPARE(service.heldCount(), 1);
        // The account was right when the token was asked for and is wrong by the time the refresh
        // ends. It therefore has to be checked again after the wait.
        model->store()->claim(QStringLiteral("someone-else"));
        service.release();
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->signedOut);
        QVERIFY(outcome->token.isEmpty());
    }

    // Sheet names match exactly, so a capital letter or an empty name gives none. A prompt's id
    // joins its kind and the id it concerns, so a new folder with no chat to file is just "new-".
    void valuesOfTheWindowState() {
        QCOMPARE(AppModel::sheetFrom("keys"), std::optional<AppModel::Sheet>(AppModel::Sheet::Keys));
        QCOMPARE(AppModel::sheetFrom("Credits"), std::nullopt);
        QCOMPARE(AppModel::sheetFrom(""), std::nullopt);
        QCOMPARE(AppModel::FolderPrompt::create(std::nullopt).id(), QString("new-"));
        QCOMPARE(AppModel::FolderPrompt::create("abc").id(), QString("new-abc"));
        QCOMPARE(AppModel::FolderPrompt::rename(Folder{"abc", "x", 0, 0, 0}).id(), QString("rename-abc"));

        auto model = makeModel();
        QSignalSpy prompts(model.get(), &AppModel::folderPromptChanged);
        model->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
        model->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
        QCOMPARE(prompts.count(), 2); // no equality: every assignment notifies
        QSignalSpy drafts(model.get(), &AppModel::draftChanged);
        model->setDraft("x");
        model->setDraft("x");
        // Unlike the prompt, the draft is compared first, so writing the same text again notifies
        // nobody.
        QCOMPARE(drafts.count(), 1);
    }
};

// Creates a QCoreApplication, which is enough for the network and the event loop, so the tests run
// without a display.
QTEST_GUILESS_MAIN(TestAppModel)
#include "tst_appmodel.moc"
