/*
 * Tests a SettingsStore against a DevService reached over its base URL: which requests leave, what
 * the store shows while they run, and what it keeps afterwards. A test scripts a reply for GET or
 * PUT on /api/settings, then calls load, set or setAnonymize, checks the state the store shows at
 * once, and lets the event loop run until loading or inFlight settles. Scripting has to come
 * before the call that triggers the request. Replies marked hold stay at the service until release
 * is called, which is how the tests fix the order in which loads, saves and account resets
 * overlap.
 */
#include "auth/Outcome.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "store/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

// AccountSettings is a column type in failedSaveUndoesItsChange_data, and Qt Test carries column
// values as metatypes. The macro specializes a Qt template, so it stands at global scope, ahead of
// the first use.
Q_DECLARE_METATYPE(tesmor::AccountSettings)

namespace {

// The token is taken by value so that it lives in the coroutine frame, whatever happens to the
// caller's copy.
QCoro::Task<QString> fixedToken(QString token) {
    co_return token;
}

// A token that waits for the test: work that asks for it before an account reset sends its
// request only after the reset.
using TokenGate = std::shared_ptr<SharedOutcome<QString>>;
// Taking the gate by value keeps the shared outcome alive while this coroutine is suspended, even
// if the test drops its own pointer. The awaited object is a named local for the same reason: it
// stays in the frame across the co_await.
QCoro::Task<QString> gatedToken(TokenGate gate) {
    auto opened = SharedOutcome<QString>::wait(gate);
    co_return co_await opened;
}

// Both members are written even when the list is empty, so {} gives "disabledModels": [] and not a
// missing member.
QJsonObject settingsJson(bool anonymize, const QStringList& disabled) {
    return QJsonObject{{"anonymize", anonymize}, {"disabledModels", QJsonArray::fromStringList(disabled)}};
}

// The name is derived from the id, so "o1" gets the name "O1".
QJsonObject option(const QString& id, const QStringList& ids, const QString& kind = "chat") {
    return QJsonObject{
        {"id", id}, {"ids", QJsonArray::fromStringList(ids)}, {"name", id.toUpper()}, {"kind", kind}};
}

// The parse result is dereferenced directly, so the arguments must form an option that fromJson
// accepts.
ModelOption modelOption(const QString& id, const QStringList& ids) {
    return *ModelOption::fromJson(option(id, ids));
}

AccountSettings accountSettings(bool anonymize, const QStringList& disabled) {
    return AccountSettings{anonymize, disabled};
}

// extra is taken by value because it becomes the reply body. settings and models are inserted
// last, so they replace members of the same name in extra.
DevReply settingsReply(const QJsonObject& settings, const QJsonArray& models, QJsonObject extra = {}) {
    extra.insert("settings", settings);
    extra.insert("models", models);
    return DevReply::json(200, extra);
}

// The reply to a PUT carries the complete settings, both members, although the requests checked
// below send just the member that changed.
DevReply savedReply(bool anonymize, const QStringList& disabled, bool hold = false) {
    DevReply r = DevReply::json(200, QJsonObject{{"settings", settingsJson(anonymize, disabled)}});
    r.hold = hold;
    return r;
}

// The text under "error" is what the tests then expect to read from store->error().
DevReply refusedReply(const QString& message, bool hold = false) {
    DevReply r = DevReply::json(500, QJsonObject{{"error", message}});
    r.hold = hold;
    return r;
}

} // namespace

// Qt Test runs init before and cleanup after each test function and each data row, so scripts,
// request counts and store state do not carry over from one row to the next.
class TestSettingsStore : public QObject {
    Q_OBJECT

    DevService* service = nullptr;
    SettingsStore* store = nullptr;

    // Loads `settings` with the options o1 (a, b) and o2 (c) and waits for them.
    void loadWith(const QJsonObject& settings) {
        // Calling this a second time in a test scripts a new GET reply first, so the load that
        // follows sees the new settings. A failed check returns from this helper alone; the
        // calling test still runs on.
        service->script(
            "GET", "/api/settings",
            settingsReply(settings, QJsonArray{option("o1", {"a", "b"}), option("o2", {"c"}, "image")}));
        store->load();
        QTRY_VERIFY(!store->loading());
        QVERIFY(store->settings());
    }

    // Bodies come in the order in which requestsTo lists them, which the tests compare with the
    // order of the changes. A body that is not a JSON object appears as an empty one.
    QList<QJsonObject> savedBodies() const {
        QList<QJsonObject> out;
        for (const auto& r : service->requestsTo("PUT", "/api/settings"))
            out.append(r.json().toObject());
        return out;
    }

private slots:
    void init() {
        service = new DevService(this);
        // The service has to be running before its base URL and a token are taken from it for the
        // store's client.
        QVERIFY(service->start());
        store = new SettingsStore(this);
        const QString token = service->issueAccessToken("acct-1");
        // The lambda holds its own copy of the token, since it is called long after init has
        // returned.
        store->api = TesmorAPI{[token] { return fixedToken(token); }, service->baseURL()};
    }

    void cleanup() {
        // The store goes first, while the service it talks to still exists. Both have this object
        // as parent, and deleting them here takes them off its child list, so they are not deleted
        // twice.
        delete store;
        delete service;
    }

    // The rows without anonymizeCredits expect 2, and the row without enabled expects true: those
    // are the values the store must show when a reply leaves the members out.
    void loadReadsTheReply_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("credits");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("neither member") << QJsonObject{} << 2 << true;
        QTest::newRow("both members")
            << QJsonObject{{"anonymizeCredits", 5}, {"enabled", false}} << 5 << false;
        QTest::newRow("enabled only") << QJsonObject{{"enabled", true}} << 2 << true;
    }

    void loadReadsTheReply() {
        QFETCH(QJsonObject, extra);
        QFETCH(int, credits);
        QFETCH(bool, enabled);
        DevReply reply = settingsReply(settingsJson(true, {"x"}), QJsonArray{option("o1", {"x"})}, extra);
        // Holding the reply keeps the first load running, so the second load() call and the
        // loading() check surely fall within it.
        reply.hold = true;
        service->script("GET", "/api/settings", reply);

        // The spy is attached before load() so that it also catches the change to loading. Two
        // signals in total, one for the start and one for the end, show that the ignored second
        // call emitted nothing.
        QSignalSpy loadingChanges(store, &SettingsStore::loadingChanged);
        store->load();
        store->load(); // ignored while the first runs
        QVERIFY(store->loading());
        QTRY_COMPARE(service->heldCount(), 1);
        service->release();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(loadingChanges.size(), 2);
        QCOMPARE(service->countOf("GET", "/api/settings"), 1);
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {"x"})));
        QCOMPARE(store->models().size(), 1);
        QCOMPARE(store->models().first().ids, QStringList({"x"}));
        QCOMPARE(store->anonymizeCredits(), credits);
        QCOMPARE(store->enabled(), enabled);
        // The option's single id "x" is in the disabled list, so the option counts as off.
        QVERIFY(!store->isOn(store->models().first()));
        QCOMPARE(store->error(), std::nullopt);
    }

    void loadFailureShowsOnlyWithoutSettings() {
        SettingsStore bare;
        bare.load(); // no client: nothing happens
        QVERIFY(!bare.loading());

        service->script("GET", "/api/settings", refusedReply("Settings are unavailable"));
        store->load();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->error(), std::optional<QString>("Settings are unavailable"));
        QVERIFY(!store->settings());
        // With no settings loaded there is no disabled list to consult, and an option counts as
        // on.
        QVERIFY(store->isOn(modelOption("o1", {"a"})));

        loadWith(settingsJson(false, {}));
        QCOMPARE(store->error(), std::nullopt);
        // A reload that fails while settings are present is silent: the error stays empty and the
        // earlier settings remain.
        service->script("GET", "/api/settings", refusedReply("Still unavailable"));
        store->load();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->error(), std::nullopt);
        QCOMPARE(store->settings(), std::optional(accountSettings(false, {})));
    }

    void switchesSendTheWholeList_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("after");
        // Traced: {"b", "a"} joined with {"c", "a"} holds "a" once and is sorted to {"a", "b",
        // "c"}. Switching on takes ids out without sorting, so {"x", "a", "y", "a"} less "a"
        // leaves {"x", "y"}.
        QTest::newRow("off: union, sorted")
            << QStringList{"b", "a"} << QStringList{"c", "a"} << false << QStringList{"a", "b", "c"};
        QTest::newRow("on: every occurrence goes, order kept")
            << QStringList{"x", "a", "y", "a"} << QStringList{"a"} << true << QStringList{"x", "y"};
        QTest::newRow("on: a switch that changes nothing is still saved")
            << QStringList{"z"} << QStringList{"a"} << true << QStringList{"z"};
    }

    void switchesSendTheWholeList() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, ids);
        QFETCH(bool, on);
        QFETCH(QStringList, after);
        loadWith(settingsJson(true, before));

        service->script("PUT", "/api/settings", savedReply(true, after));
        store->set(modelOption("m", ids), on);
        // No event loop has run since set(), so this is the optimistic state and not the service's
        // answer.
        QCOMPARE(store->settings(), std::optional(accountSettings(true, after)));
        QCOMPARE(store->inFlight(), 1);
        QTRY_COMPARE(store->inFlight(), 0);
        // The body holds the complete list and no anonymize member, so a switch does not overwrite
        // the other setting.
        QCOMPARE(savedBodies(),
                 QList<QJsonObject>({QJsonObject{{"disabledModels", QJsonArray::fromStringList(after)}}}));
        QCOMPARE(store->settings(), std::optional(accountSettings(true, after)));
    }

    void nothingIsSentWithoutSettingsOrChange() {
        store->setAnonymize(true); // before any load
        store->set(modelOption("o1", {"a"}), false);
        QVERIFY(!store->settings());
        loadWith(settingsJson(true, {}));
        service->script("PUT", "/api/settings", refusedReply("No"));
        // The refused save is there to leave an error behind. A change that really starts would
        // clear it, so the error surviving the next call shows that setAnonymize(true) started
        // nothing.
        store->set(modelOption("o1", {"a"}), false);
        QTRY_COMPARE(store->error(), std::optional<QString>("No"));
        store->setAnonymize(true); // already on: nothing sent, the error stays
        QCOMPARE(store->error(), std::optional<QString>("No"));
        // The count covers the whole test, so it also proves that the two calls made before
        // loading sent nothing.
        QCOMPARE(service->countOf("PUT", "/api/settings"), 1);
    }

    void failedSaveUndoesItsChange_data() {
        QTest::addColumn<QJsonObject>("initial");
        QTest::addColumn<QString>("action");
        QTest::addColumn<AccountSettings>("optimistic");
        QTest::addColumn<AccountSettings>("undone");
        QTest::newRow("anonymize on") << settingsJson(false, {"c"}) << "anonymize"
                                      << accountSettings(true, {"c"}) << accountSettings(false, {"c"});
        // Switching o1 off adds "a" and "b" to {"c"}; the undo takes the same two ids out again
        // and leaves {"c"}.
        QTest::newRow("switch o1 off")
            << settingsJson(false, {"c"}) << "o1 off" << accountSettings(false, {"a", "b", "c"})
            << accountSettings(false, {"c"});
        // The undo switches the ids off again, so a partly-off option ends wholly off.
        QTest::newRow("switch partly-off o1 on")
            << settingsJson(true, {"b"}) << "o1 on" << accountSettings(true, {})
            << accountSettings(true, {"a", "b"});
    }

    void failedSaveUndoesItsChange() {
        QFETCH(QJsonObject, initial);
        QFETCH(QString, action);
        QFETCH(AccountSettings, optimistic);
        QFETCH(AccountSettings, undone);
        loadWith(initial);
        service->script("PUT", "/api/settings", refusedReply("Saving is paused", true));

        const ModelOption o1 = store->models().first();
        if (action == "anonymize")
            store->setAnonymize(true);
        else
            store->set(o1, action == "o1 on");
        // The change shows before the service answers. The refusal is held, so the undo cannot
        // happen until release().
        QCOMPARE(store->settings(), std::optional(optimistic));
        QTRY_COMPARE(service->heldCount(), 1);
        service->release();
        QTRY_COMPARE(store->inFlight(), 0);
        QCOMPARE(store->settings(), std::optional(undone));
        QCOMPARE(store->error(), std::optional<QString>("Saving is paused"));

        // The next change clears the error as it starts.
        service->script("PUT", "/api/settings", savedReply(true, {}, true));
        // The last option is o2 with id "c". In the partly-off row "c" is not in the list, yet the
        // switch still starts a save and so clears the error.
        store->set(store->models().last(), true);
        QCOMPARE(store->error(), std::nullopt);
        QTRY_COMPARE(service->heldCount(), 1);
        service->release();
        QTRY_COMPARE(store->inFlight(), 0);
    }

    void quickSwitchesReachTheServiceInOrder() {
        loadWith(settingsJson(false, {}));
        const ModelOption o1 = store->models().at(0);
        const ModelOption o2 = store->models().at(1);
        service->script("PUT", "/api/settings", savedReply(false, {"a", "b"}, true));
        // Two replies are scripted because each save gets its own stored list: the first PUT knows
        // of o1 alone, the second of both options.
        service->scriptNth("PUT", "/api/settings", 2, savedReply(false, {"a", "b", "c"}, true));

        store->set(o1, false);
        store->set(o2, false);
        // Both switches show at once, although just one request has left: the second builds on the
        // optimistic list {"a", "b"} and adds "c".
        QCOMPARE(store->settings(), std::optional(accountSettings(false, {"a", "b", "c"})));
        QCOMPARE(store->inFlight(), 2);
        QTRY_COMPARE(service->heldCount(), 1);
        // The second waits for the first to be answered.
        QCOMPARE(service->countOf("PUT", "/api/settings"), 1);

        service->release();
        // The held reply now belongs to the second PUT, which is sent once the first has been
        // answered.
        QTRY_COMPARE(service->heldCount(), 1);
        QCOMPARE(store->inFlight(), 1);
        // The first reply is not the last to finish: dropped, the optimistic list stands.
        QCOMPARE(store->settings(), std::optional(accountSettings(false, {"a", "b", "c"})));
        QCOMPARE(savedBodies(), QList<QJsonObject>({
                                    QJsonObject{{"disabledModels", QJsonArray{"a", "b"}}},
                                    QJsonObject{{"disabledModels", QJsonArray{"a", "b", "c"}}},
                                }));

        service->release();
        QTRY_COMPARE(store->inFlight(), 0);
        QCOMPARE(store->settings(), std::optional(accountSettings(false, {"a", "b", "c"})));
        QVERIFY(!store->isOn(o1));
        QVERIFY(!store->isOn(o2));
    }

    void laterSaveCarriesOnAfterAnEarlierOneFails() {
        loadWith(settingsJson(false, {}));
        service->script("PUT", "/api/settings", refusedReply("Busy", true));
        // This reply is not held, so one release() lets both saves run to their end.
        service->scriptNth("PUT", "/api/settings", 2, savedReply(true, {}));
        store->set(store->models().at(0), false);
        store->setAnonymize(true);
        QTRY_COMPARE(service->heldCount(), 1);
        service->release();
        QTRY_COMPARE(store->inFlight(), 0);
        // The failed switch was undone on the settings of the moment; the anonymize save, the
        // last to finish, applied what the service stored.
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {})));
        // The second change started, and cleared the error, before the first was refused. Its
        // later success does not remove the message.
        QCOMPARE(store->error(), std::optional<QString>("Busy"));
        QCOMPARE(savedBodies().last(), QJsonObject({{"anonymize", true}}));
    }

    void loadDuringSaveKeepsTheOptimisticSettings() {
        loadWith(settingsJson(false, {}));
        service->script("PUT", "/api/settings", savedReply(true, {}, true));
        store->setAnonymize(true);
        QTRY_COMPARE(service->heldCount(), 1);

        // The GET reply differs from the optimistic state in each part, so the checks show what is
        // taken: while a save is in flight the models and credits are applied, but the settings
        // are not.
        service->script("GET", "/api/settings",
                        settingsReply(settingsJson(false, {"q"}), QJsonArray{option("o9", {"q"})},
                                      QJsonObject{{"anonymizeCredits", 7}}));
        store->load();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {})));
        QCOMPARE(store->models().size(), 1);
        QCOMPARE(store->anonymizeCredits(), 7);
        service->release();
        // Waiting for the save to finish leaves nothing running when cleanup deletes the store.
        QTRY_COMPARE(store->inFlight(), 0);
    }

    // The load read the settings before the save changed them, and its reply comes last: the
    // settings the save stored stand, so the next change does not build on the stale copy.
    void aLoadOvertakenByASaveKeepsTheSavedSettings() {
        loadWith(settingsJson(false, {}));
        DevReply stale = settingsReply(settingsJson(false, {}), QJsonArray{option("o1", {"a", "b"})},
                                       QJsonObject{{"anonymizeCredits", 4}});
        stale.hold = true;
        service->script("GET", "/api/settings", stale);
        store->load();
        QTRY_COMPARE(service->heldCount(), 1);

        service->script("PUT", "/api/settings", savedReply(true, {}));
        store->setAnonymize(true);
        // inFlight is 0 when the load starts and 0 again when its reply arrives, so that count
        // alone cannot reveal the save in between.
        QTRY_COMPARE(store->inFlight(), 0);
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {})));

        service->release();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {})));
        QCOMPARE(store->anonymizeCredits(), 4); // the rest of the reply is taken as usual
        QCOMPARE(store->models().size(), 1);
    }

    // A load or save of the previous account that sends its request only after the reset (its
    // token came late) writes nothing into the new account: no error, no loading state ended early,
    // no undo, no count gone below zero.
    void lateWorkOfThePreviousAccountWritesNothing_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("load") << false;
        QTest::newRow("save") << true;
    }
    void lateWorkOfThePreviousAccountWritesNothing() {
        QFETCH(bool, save);
        // This copy of the working client is put back after the reset, so the new account's load
        // does not wait at the gate.
        const TesmorAPI direct = *store->api;
        const TokenGate gate = std::make_shared<SharedOutcome<QString>>();
        if (save)
            loadWith(settingsJson(false, {}));
        // The gated client is installed after loadWith, whose own request needs a token at once.
        store->api = TesmorAPI{[gate] { return gatedToken(gate); }, service->baseURL()};
        if (save)
            store->set(store->models().at(0), false);
        else
            store->load();
        // The work under test is still waiting for its token. The single request in the save row
        // is the GET from loadWith.
        QCOMPARE(service->requests().size(), save ? 1 : 0);

        store->resetForAccountChange();
        store->api = direct;
        // The new account's load is under way when the old work goes on.
        DevReply fresh = settingsReply(settingsJson(true, {"new"}), QJsonArray{option("o1", {"a", "b"})});
        // The new load is held so that loading() must stay true; old work that wrongly ended the
        // loading state would show here.
        fresh.hold = true;
        service->script("GET", "/api/settings", fresh);
        store->load();
        QTRY_COMPARE(service->heldCount(), 1);
        gate->resolve(service->issueAccessToken("acct-1"));
        // The expected outcome is that nothing changes, which gives no condition to poll for, so
        // the test allows a fixed time for late work to run.
        QTest::qWait(50);
        QVERIFY(store->loading());
        QCOMPARE(store->error(), std::nullopt);
        QCOMPARE(store->inFlight(), 0);

        service->release();
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {"new"})));
        QCOMPARE(store->error(), std::nullopt);
        QCOMPARE(store->inFlight(), 0);
    }

    void accountSwitchDuringAHeldLoad() {
        DevReply previous = settingsReply(settingsJson(true, {"old"}), QJsonArray{option("old", {"old"})},
                                          QJsonObject{{"anonymizeCredits", 9}});
        previous.hold = true;
        service->script("GET", "/api/settings", previous);
        store->load();
        QTRY_COMPARE(service->heldCount(), 1);

        store->resetForAccountChange();
        // The reset ends the loading state and clears settings and models by itself, while the old
        // reply is still held.
        QVERIFY(!store->loading());
        QVERIFY(!store->settings());
        QVERIFY(store->models().isEmpty());

        // The new account's load starts at once and is not mixed with the late reply.
        loadWith(settingsJson(false, {"new"}));
        service->release();
        QTest::qWait(50);
        QCOMPARE(store->settings(), std::optional(accountSettings(false, {"new"})));
        QCOMPARE(store->models().first().id, QString("o1"));
        // The new reply has no anonymizeCredits, so 2 is expected; 9 would mean that the late
        // reply had been applied.
        QCOMPARE(store->anonymizeCredits(), 2);
        QVERIFY(!store->loading());
    }

    void accountSwitchDuringAHeldSave() {
        loadWith(settingsJson(false, {"old"}));
        service->script("PUT", "/api/settings", savedReply(false, {"a", "b", "old"}, true));
        store->set(store->models().at(0), false);
        QTRY_COMPARE(service->heldCount(), 1);

        store->resetForAccountChange();
        // The count must drop with the reset. Were the old save still counted, the next load would
        // keep its settings back, as loads do during a save.
        QCOMPARE(store->inFlight(), 0);
        QVERIFY(!store->settings());

        // The new account's load applies although the old save never answered.
        loadWith(settingsJson(true, {"new"}));
        service->release();
        QTest::qWait(50);
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {"new"})));

        // A change for the new account builds on the new account's settings only.
        service->script("PUT", "/api/settings", savedReply(true, {"c", "new"}));
        store->set(store->models().at(1), false);
        QTRY_COMPARE(store->inFlight(), 0);
        // Switching o2 off adds "c" to {"new"}. An "a", "b" or "old" in the body would have come
        // from the previous account.
        QCOMPARE(savedBodies().last(), QJsonObject({{"disabledModels", QJsonArray{"c", "new"}}}));
        QCOMPARE(store->settings(), std::optional(accountSettings(true, {"c", "new"})));
        QCOMPARE(store->error(), std::nullopt);
    }
};

// The event loop that the QTRY checks and coroutines need comes from a QCoreApplication, without a
// GUI. The moc include below is required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
