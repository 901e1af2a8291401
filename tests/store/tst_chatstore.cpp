/*
 * Exercises the chat store through its public calls: loading with repairs, ordering, editing,
 * removing, and saving to one JSON file per account. Saves are delayed on a clock and then written
 * on a separate writer thread, so a test has to advance the manual clock and wait for the writer
 * before it reads a file back. The Fixture ties a store, its clock and a temporary folder together
 * and counts the store's callbacks. The same executable also serves as the child process of the
 * crash test, chosen in main by an environment variable.
 */
#include "common/TestSupport.h"
#include "store/ChatStore.h"
#include "support/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

// A Qt message handler is a plain function without a context argument, so the captured lines have
// to live in a global. init() empties it, which lets a test count exact matches.
QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_log.append(text);
}

// The default leaves `pending` absent, which is a state of its own beside true and false. The role
// is fixed to assistant, as these are the messages that can be waiting for an answer or a media
// job.
ChatMessage message(const QString& id, const QString& content, std::optional<bool> pending = {},
                    std::optional<Media> media = {}) {
    ChatMessage m;
    m.id = id;
    m.role = QStringLiteral("assistant");
    m.content = content;
    m.pending = pending;
    m.media = media;
    return m;
}

// Both times are the same and the title is "T " plus the id. The rename tests depend on that
// title: chat "a" is called "T a", so renaming it to that text has to count as no change.
Chat chatAt(const QString& id, double updatedAt, QList<ChatMessage> messages = {}) {
    return Chat{id, QStringLiteral("T ") + id, updatedAt, updatedAt, std::move(messages)};
}

Media mediaWithStatus(const QString& status) {
    Media m;
    m.type = QStringLiteral("video");
    m.status = status;
    return m;
}

// A save still queued for this path could land after the raw bytes and replace them, hence the
// wait before opening. A QVERIFY that fails here leaves only this helper, not the test that called
// it; the failure is still recorded.
void writeRaw(const QString& path, const QByteArray& bytes) {
    FileWriter::shared().waitForIdle(); // the store writes on the writer thread
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void writeChats(const QString& path, const QList<Chat>& chats) {
    writeRaw(path, QJsonDocument(toJson(chats)).toJson(QJsonDocument::Compact));
}

// Waiting for the writer first means a save already handed over is on disk before the file is
// opened. A file that cannot be opened gives nullopt, so dereferencing the result directly is only
// right where a save must have happened.
std::optional<QList<Chat>> readChats(const QString& path) {
    FileWriter::shared().waitForIdle();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return chatsFromJson(QJsonDocument::fromJson(f.readAll()).array());
}

QStringList idsOf(const QList<Chat>& chats) {
    QStringList ids;
    for (const Chat& c : chats)
        ids.append(c.id);
    return ids;
}

// A temporary chats directory with a store on a manual clock.
struct Fixture {
    // The order of these members matters: the store is built from the folder's path and the
    // clock's address, and members are destroyed in reverse, so the store goes first while both
    // still exist.
    QTemporaryDir dir;
    // This start time falls on the day 20231114 in UTC, which the test for unreadable files
    // expects to find in the name of the file set aside.
    ManualClock clock{1'700'000'000'000.0};
    ChatStore store{&clock, dir.path() + QStringLiteral("/Tesmor/Chats")};
    // Counts calls of onChange, the hook through which a sync would be asked to push. Many tests
    // want it to stay at 0 to show that an operation was quiet.
    int changes = 0;
    // Keeps one entry per onRemove call, not one flat list of ids, so that a call with an empty
    // list can be told from no call.
    QList<QStringList> removals;

    Fixture() {
        store.onChange = [this] { ++changes; };
        store.onRemove = [this](const QStringList& ids) { removals.append(ids); };
    }
    QString file(const QString& account = QStringLiteral("acct")) const {
        return store.accountFile(account, QStringLiteral(".json"));
    }
    // Lets the debounced save run and waits for its write.
    void settle() {
        // The save delay is 600 ms from the last change, so this is just enough for the timer to
        // fire. The write must then finish, and its result reaches the store through the event
        // loop, so the three steps only work in this order.
        clock.advance(600ms);
        store.waitForWrites();
        QCoreApplication::processEvents(); // what the writer reports back
    }
};

// The crash test's child: saves a growing account as fast as it can until it is killed.
int crashChild(const QString& directory) {
    // Uses the real clock, since nobody advances a manual one in this process. The claim loads
    // what earlier rounds left behind, so the account keeps growing from one child to the next.
    ChatStore store(Clock::system(), directory);
    store.claim(QStringLiteral("acct"));
    // Each chat adds 200,000 bytes, so the file soon takes noticeable time to write and a kill at
    // a random moment has a fair chance of landing inside a save.
    const QByteArray fill(200'000, 'x');
    for (int i = 0;; ++i) {
        const QString id = store.create(QStringLiteral("chat %1").arg(i));
        store.update(id, true, [&](Chat& c) {
            c.messages.append(message(QString::number(i), QString::fromLatin1(fill)));
        });
        // Flushing on each turn skips the save delay; with it, a child that changes something all
        // the time would keep postponing its save.
        store.flush();
    }
}

} // namespace

class TestChatStore : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so counts taken
    // from the log belong to one row only.
    void init() { g_log.clear(); }

    // Letters, digits and combining marks stay as they are; other characters become the
    // percent-encoded bytes of their UTF-8 form. The percent sign is encoded too ("50%" gives
    // "50%25"), so an account id that already looks encoded cannot end up with another account's
    // file name. Encoding dots and slashes keeps "../x" inside the chats folder.
    void accountFileNames_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "user123"
                               << "user123.json";
        QTest::newRow("hyphen bar space") << "a-b|c d"
                                          << "a%2Db%7Cc%20d.json";
        QTest::newRow("letters of any script")
            << QString::fromUtf8("Ünï日本ك١") << QString::fromUtf8("Ünï日本ك١.json");
        QTest::newRow("combining mark kept")
            << QString::fromUtf8("e\u0301") << QString::fromUtf8("e\u0301.json");
        QTest::newRow("path characters") << "../x"
                                         << "%2E%2E%2Fx.json";
        QTest::newRow("percent") << "50%"
                                 << "50%25.json";
        QTest::newRow("emoji") << QString::fromUtf8("a😀") << "a%F0%9F%98%80.json";
        // Half a surrogate pair has no UTF-8 form to encode, so the whole name falls back to
        // "account"; the "x" beside it is dropped as well.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x"
                                        << "account.json";
    }
    void accountFileNames() {
        QFETCH(QString, account);
        QFETCH(QString, name);
        QCOMPARE(ChatStore::accountFileName(account, ".json"), name);
        // The expected name loses the five characters of ".json" and gets the other suffix:
        // "user123.json" becomes "/d/user123.sync.json". Both files of an account thus share the
        // same encoded stem.
        QCOMPARE(ChatStore::accountFile("/d", account, ".sync.json"), "/d/" + name.chopped(5) + ".sync.json");
    }

    void defaultDirectoryIsUnderTheDataLocation() {
        QVERIFY(ChatStore::defaultDirectory().endsWith("/Tesmor/Chats"));
        QVERIFY(ChatStore::defaultDirectory().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    }

    // A message still pending on disk belongs to a run that ended, and loading decides by its
    // content. An empty one gets an error, one with text keeps its text without an error, and one
    // with a finished media job is simply settled. Only a message whose job is still running stays
    // pending, and messages already settled are left untouched.
    void loadRepairsMessagesAndTimes() {
        Fixture f;
        Media done = mediaWithStatus("done");
        Media running = mediaWithStatus("pending");
        const Chat stored{"c1",
                          "T",
                          1.5,
                          1.2,
                          {message("empty", "", true), message("text", "half an answer", true),
                           message("job", "", true, running), message("finished", "", true, done),
                           message("settled", "", false)}};
        writeChats(f.file(), {stored});
        f.store.claim("acct");
        QCOMPARE(f.store.chats().size(), 1);
        const Chat& c = f.store.chats().at(0);
        // Fractional times become whole milliseconds, the creation time downwards (1.5 to 1) and
        // the update time upwards (1.2 to 2). Here that also puts the update after the creation,
        // which the stored values did not.
        QCOMPARE(c.createdAt, 1.0);
        QCOMPARE(c.updatedAt, 2.0);
        const auto& m = c.messages;
        QCOMPARE(m[0].pending, std::optional<bool>(false));
        // This error has no code, only a text. stopPending, which settles messages in a running
        // application, gives the code "STOPPED" and another text.
        QVERIFY(m[0].error == (MessageError{std::nullopt, "Stopped when Tesmor quit."}));
        QCOMPARE(m[1].pending, std::optional<bool>(false));
        QVERIFY(!m[1].error);
        QCOMPARE(m[1].content, QString("half an answer"));
        QVERIFY(m[2] == stored.messages[2]); // its job is resumed by the poll
        QCOMPARE(m[3].pending, std::optional<bool>(false));
        QVERIFY(!m[3].error);
        QVERIFY(m[4] == stored.messages[4]);
        // Nothing is written back by the load itself.
        QVERIFY(!f.store.isSavePending());
    }

    // Chats a, c and e share the time 10 and must keep their order from the file, so the sort at
    // loading has to be a stable one.
    void loadSortsNewestFirstKeepingFileOrderOnTies() {
        Fixture f;
        writeChats(f.file(),
                   {chatAt("a", 10), chatAt("b", 30), chatAt("c", 10), chatAt("d", 20), chatAt("e", 10)});
        f.store.claim("acct");
        QCOMPARE(idsOf(f.store.chats()), QStringList({"b", "d", "a", "c", "e"}));
    }

    // A single bad entry makes the whole file unreadable: in the last row chat "b" lacks its
    // members, and the good chat "a" is not loaded either. Loading only "a" would let the next
    // save drop "b" for good. A file of zero bytes counts as unreadable too, not as an empty list.
    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray("{not json");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("object") << QByteArray(R"({"id":"c"})");
        QTest::newRow("one bad chat")
            << QByteArray(R"([{"id":"a","title":"t","createdAt":1,"updatedAt":1,"messages":[]},{"id":"b"}])");
    }
    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, bytes);
        // Installed before the claim, because loading happens inside claim and that is where the
        // message is logged.
        qInstallMessageHandler(captureLog);
        Fixture f;
        writeRaw(f.file(), bytes);
        f.store.claim("acct");
        QVERIFY(f.store.chats().isEmpty());
        // The save that follows any change (and the one at quit) must not destroy the old bytes.
        f.store.create("new");
        // Both ways of saving at once are tried, an explicit flush and the save that claim makes
        // when the account leaves. After them there must still be exactly one set-aside file, with
        // the original bytes.
        f.store.flush();
        f.store.claim(std::nullopt);
        qInstallMessageHandler(nullptr);
        const QStringList aside =
            QDir(f.store.directory()).entryList({"acct.json.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(aside[0].startsWith("acct.json.unreadable-20231114-"));
        QFile kept(f.store.directory() + "/" + aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        // The regular file name is free again once the bad file has been moved, so the new chat is
        // saved there as usual.
        QVERIFY(readChats(f.file()).has_value());
        QCOMPARE(g_log.filter("chats file could not be read").size(), 1);
        QVERIFY(g_log.filter("kept as acct.json.unreadable-").size() == 1);
    }

    // An account id long enough that the set-aside name would pass 255 bytes: the unreadable
    // file cannot be kept aside, so nothing is saved over it, neither delayed nor flushed.
    void unreadableFileThatCannotBeKeptAsideIsNeverOverwritten() {
        testsupport::LogCapture log;
        Fixture f;
        // The plain name, 240 + 5 = 245 bytes, still fits in the usual limit of 255 for a file
        // name. The set-aside name adds the 12 bytes of ".unreadable-" and passes it at 257, even
        // before the date.
        const QString account(240, QLatin1Char('a'));
        const QByteArray bytes("{not json");
        writeRaw(f.file(account), bytes);
        f.store.claim(account);
        QVERIFY(f.store.chats().isEmpty());
        f.store.create("new");
        f.settle();
        f.store.flush();
        f.store.claim(std::nullopt);
        QFile kept(f.file(account));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        // The folder must hold the original file alone, so an attempted save may not leave a
        // temporary or partly written file beside it either.
        QCOMPARE(QDir(f.store.directory()).entryList(QDir::Files), QStringList({account + ".json"}));
        QCOMPARE(log.starting("chats file could not be read").size(), 1);
        QVERIFY(log.lines().filter("could not be kept aside").size() == 1);
    }

    void claim() {
        Fixture f;
        f.store.claim("acct");
        const QString id = f.store.create("one");
        f.store.setPrivateChat(chatAt("p", 1));
        // The same account: nothing reloads, the waiting save keeps waiting.
        f.store.claim("acct");
        // The clock has not moved since the chat was created. A second claim that reloaded would
        // find no file and lose the chat, so the save still waiting and the private chat still
        // present show that it returned early.
        QVERIFY(f.store.isSavePending());
        QVERIFY(f.store.privateChat());
        QVERIFY(!QFile::exists(f.file()));
        // No account: the previous account is written first, then everything goes.
        QSignalSpy owner(&f.store, &ChatStore::ownerChanged);
        f.store.claim(std::nullopt);
        QCOMPARE(owner.size(), 1);
        QVERIFY(!f.store.isSavePending());
        QVERIFY(f.store.chats().isEmpty());
        QVERIFY(!f.store.privateChat());
        // No time has passed, so the chat can only have reached the disk through the write that
        // claim makes before it drops the old account's list.
        QCOMPARE(idsOf(*readChats(f.file())), QStringList({id}));
        // Another account loads its own file before claim returns.
        writeChats(f.file("other"), {chatAt("x", 5)});
        f.store.claim("other");
        QCOMPARE(idsOf(f.store.chats()), QStringList({"x"}));
        // Switching accounts empties the list without reporting removals. In a store wired to a
        // sync, onRemove records deletions, so reporting here would delete the chats of the
        // account just left.
        QCOMPARE(f.changes, 0);
        QVERIFY(f.removals.isEmpty());
    }

    // A title is trimmed first and then cut to 48 visible characters, with "New chat" for a blank
    // one. The cut counts grapheme clusters: a flag is two code points in four UTF-16 units, yet
    // 48 whole flags remain. The last row shows the order of the steps: 47 letters, two spaces and
    // "b" are cut after the first space, which then stays at the end.
    void createTitles_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank") << " \t\n\u2028 "
                               << "New chat";
        QTest::newRow("trimmed") << "  Hello  "
                                 << "Hello";
        QTest::newRow("60 characters") << QString(60, 'a') << QString(48, 'a');
        const QString flag = QString::fromUtf8("🇫🇷");
        QTest::newRow("graphemes") << flag.repeated(50) << flag.repeated(48);
        QTest::newRow("not trimmed again") << QString(47, 'a') + "  b" << QString(47, 'a') + " ";
    }
    void createTitles() {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        Fixture f;
        f.store.claim("acct");
        // This chat is dated after the fixture's clock, so an insertion by time would put it above
        // the new one. create must place its chat first regardless.
        f.store.upsertQuiet(chatAt("future", 2'000'000'000'000.0));
        const QString id = f.store.create(title);
        QCOMPARE(id.size(), 12);
        QCOMPARE(f.store.chats().at(0).id, id); // first, even before a chat from the future
        QCOMPARE(f.store.chats().at(0).title, expected);
        QCOMPARE(f.store.chats().at(0).createdAt, f.clock.nowMs());
        QVERIFY(f.store.chats().at(0).messages.isEmpty());
        QCOMPARE(f.changes, 0); // a new chat alone asks for no push
        QVERIFY(f.store.isSavePending());
    }

    // A touched chat gets the larger of the clock's time and its own old time plus one, so its
    // time strictly increases with each edit even when the clock stands still or lies behind. The
    // list then moves the chat to the place its new time asks for.
    void stampingAndOrder() {
        Fixture f;
        const double now = f.clock.nowMs();
        writeChats(f.file(), {chatAt("a", now - 10), chatAt("b", now - 20), chatAt("c", now - 30)});
        f.store.claim("acct");
        QSignalSpy changed(&f.store, &ChatStore::chatsChanged);

        // The first chat: stamped, no re-sort needed.
        f.store.update("a", true, [](Chat&) {});
        QCOMPARE(f.store.chats().at(0).updatedAt, now);
        // Twice within one millisecond still moves forward.
        f.store.update("a", true, [](Chat&) {});
        QCOMPARE(f.store.chats().at(0).updatedAt, now + 1);
        // The third of three moves to the front.
        f.clock.advance(10ms);
        f.store.update("c", true, [](Chat& c) { c.title = "moved"; });
        QCOMPARE(idsOf(f.store.chats()), QStringList({"c", "a", "b"}));
        QCOMPARE(f.store.chats().at(0).updatedAt, now + 10);
        // touch false: saves and reports, keeps time and place.
        f.store.update("b", false, [](Chat& c) { c.title = "quiet"; });
        QCOMPARE(idsOf(f.store.chats()), QStringList({"c", "a", "b"}));
        QCOMPARE(f.store.chats().at(2).updatedAt, now - 20);
        QCOMPARE(f.store.chats().at(2).title, QString("quiet"));
        // Four updates so far: two of "a", one of "c" and the untouched edit of "b". Each calls
        // onChange and emits the list signal exactly once, whether or not the chat was stamped or
        // moved.
        QCOMPARE(f.changes, 4);
        QCOMPARE(changed.size(), 4);
        // A time ahead of the clock becomes that time plus one.
        f.store.upsertQuiet(chatAt("ahead", now + 1'000'000));
        f.store.update("ahead", true, [](Chat&) {});
        QCOMPARE(f.store.chat("ahead")->updatedAt, now + 1'000'001);
        // updateMessage of an unknown message still stamps, saves and reports.
        const int before = f.changes;
        f.clock.advance(5ms);
        f.store.updateMessage("b", "nope", true, [](ChatMessage& m) { m.content = "x"; });
        QCOMPARE(f.changes, before + 1);
        // The stamp gives "b" the time now + 15, which lifts it from the end over "a" (now + 1)
        // and "c" (now + 10), although no message was edited.
        QCOMPARE(f.store.chats().at(1).id, QString("b")); // behind only the chat from the future
        // An unknown chat: nothing at all.
        f.store.update("missing", true, [](Chat&) { QFAIL("edited a missing chat"); });
        QCOMPARE(f.changes, before + 1);
    }

    // The private chat is edited through the same calls as stored ones, and each of them has to
    // notice it and skip the save and the onChange and onRemove hooks. A slip in one of them would
    // put its text on disk or hand it to a sync.
    void privateChatStaysInMemory() {
        Fixture f;
        f.store.claim("acct");
        QSignalSpy spy(&f.store, &ChatStore::privateChatChanged);
        f.store.setPrivateChat(chatAt("p", 1));
        f.store.setPrivateChat(chatAt("p", 1)); // equal: nobody is told
        QCOMPARE(spy.size(), 1);
        f.store.update("p", true, [](Chat& c) { c.messages.append(message("m", "secret")); });
        f.store.rename("p", "Private title");
        QCOMPARE(f.store.chat("p")->title, QString("Private title"));
        QVERIFY(f.store.isPrivate("p"));
        QVERIFY(!f.store.isPrivate(std::nullopt));
        QCOMPARE(f.changes, 0);
        QVERIFY(!f.store.isSavePending());
        // A stored chat is needed here so that the flush really writes a file; its raw bytes can
        // then be searched for the private text.
        const QString stored = f.store.create("stored");
        f.store.flush();
        QCOMPARE(idsOf(*readChats(f.file())), QStringList({stored}));
        QFile raw(f.file());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("secret"));
        f.store.remove("p");
        QVERIFY(!f.store.privateChat());
        QVERIFY(f.removals.isEmpty());
    }

    void renameRules() {
        Fixture f;
        f.store.claim("acct");
        f.store.upsertQuiet(chatAt("a", 5));
        // Trimmed, this equals the present title "T a", so nothing changes. The blank title after
        // it is ignored as well, unlike in create, where a blank one turns into "New chat".
        f.store.rename("a", "  T a \n");
        f.store.rename("a", "   ");
        QCOMPARE(f.changes, 0);
        f.store.rename("a", QString(100, 'n'));
        QCOMPARE(f.store.chat("a")->title, QString(100, 'n')); // no length limit here
        QCOMPARE(f.changes, 1);
        QVERIFY(f.store.chat("a")->updatedAt > 5);
    }

    void removals() {
        Fixture f;
        f.store.claim("acct");
        f.store.removeAll();
        // Removing everything from an empty store still makes one onRemove call, with an empty
        // list.
        QCOMPARE(f.removals, QList<QStringList>({{}}));
        f.store.upsertQuiet(chatAt("a", 3));
        f.store.upsertQuiet(chatAt("b", 2));
        f.settle();
        // An id the store does not hold is still reported to onRemove and still schedules a save;
        // only removeQuiet treats it as nothing to do. The settle before it cleared the earlier
        // save, so the pending one must come from this call.
        f.store.remove("nope");
        QVERIFY(f.store.isSavePending());
        f.store.remove("b");
        f.store.setPrivateChat(chatAt("p", 1));
        f.store.removeAll();
        // The last removeAll names only "a", because "b" had already been removed and reported.
        // The private chat "p" does not appear at all.
        QCOMPARE(f.removals, QList<QStringList>({{}, {"nope"}, {"b"}, {"a"}}));
        QVERIFY(f.store.privateChat()); // removeAll keeps the private chat
        // Quiet removal of an unknown id schedules nothing.
        f.settle();
        f.store.removeQuiet("nope");
        QVERIFY(!f.store.isSavePending());
        QCOMPARE(f.changes, 0);
    }

    void quietEdits() {
        Fixture f;
        f.store.claim("acct");
        f.store.upsertQuiet(chatAt("a", 10));
        f.store.upsertQuiet(chatAt("b", 20));
        QCOMPARE(idsOf(f.store.chats()), QStringList({"b", "a"}));
        f.store.upsertQuiet(chatAt("a", 30));
        QCOMPARE(idsOf(f.store.chats()), QStringList({"a", "b"}));
        // Unlike upsertQuiet, updateQuiet leaves the chat where it is even when the edit changes
        // its time: "b" now has 99 and still stands behind "a" with 30. A caller that changes the
        // time this way cannot count on the order.
        f.store.updateQuiet("b", [](Chat& c) { c.updatedAt = 99; });
        QCOMPARE(idsOf(f.store.chats()), QStringList({"a", "b"})); // not sorted
        f.store.removeQuiet("a");
        QCOMPARE(f.changes, 0);
        QVERIFY(f.removals.isEmpty());
        f.settle();
        QCOMPARE(idsOf(*readChats(f.file())), QStringList({"b"}));
    }

    // However chats come and go (pulled oldest first or newest first, in no order, moved by
    // edits, removed anywhere), the list is in the order a stable newest-first sort of it would
    // give, and every chat is found by its id.
    void theOrderAndTheLookupHoldThroughAnySequenceOfChanges_data() {
        QTest::addColumn<QString>("arrival");
        QTest::newRow("oldest first") << "oldest first";
        QTest::newRow("newest first") << "newest first";
        QTest::newRow("mixed with edits and removals") << "mixed";
    }
    void theOrderAndTheLookupHoldThroughAnySequenceOfChanges() {
        QFETCH(QString, arrival);
        Fixture f;
        f.store.claim("acct");
        // The model the store is compared with after each step. It sorts the full list each time,
        // so among equal times a new chat lands behind those already there, and a replaced one
        // keeps its relative position.
        QList<Chat> expected; // kept by replacing in place, appending, and a stable sort
        const auto settleExpected = [&] {
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
        };
        // The fixed seed gives the same sequence on each run, so a failure at some step can be
        // repeated.
        QRandomGenerator random(12345);
        // Checks the list order and the lookup by id separately, since a chat that moved could be
        // listed correctly and still be found at its old place.
        const auto check = [&] {
            QCOMPARE(idsOf(f.store.chats()), idsOf(expected));
            for (const Chat& c : std::as_const(expected)) {
                const Chat* found = f.store.find(c.id);
                QVERIFY(found);
                QCOMPARE(found->id, c.id);
                QCOMPARE(found->updatedAt, c.updatedAt);
            }
        };
        for (int step = 0; step < 400; ++step) {
            const int n = int(expected.size());
            // Kind 0 adds a chat, 1 replaces one, 2 removes quietly and 3 removes with a report.
            // With an empty list only adding is possible, so the branch below takes that case
            // whatever was drawn; bounded(n) is then not called with 0.
            const int kind = arrival == "mixed" ? int(random.bounded(4)) : 0;
            if (kind == 0 || n == 0) {
                // A new chat; times repeat now and then, so ties are met too.
                const double t = arrival == "oldest first"   ? 1000.0 - step
                                 : arrival == "newest first" ? 1000.0 + step
                                                             : double(random.bounded(60));
                const Chat c = chatAt(QString("c%1").arg(step), t);
                f.store.upsertQuiet(c);
                expected.append(c);
            } else if (kind == 1) {
                // A pulled newer copy of a chat held.
                const Chat c = chatAt(expected.at(int(random.bounded(n))).id, double(random.bounded(60)));
                f.store.upsertQuiet(c);
                *std::find_if(expected.begin(), expected.end(), [&](const Chat& e) { return e.id == c.id; }) =
                    c;
            } else {
                const QString id = expected.at(int(random.bounded(n))).id;
                if (kind == 2)
                    f.store.removeQuiet(id);
                else
                    f.store.remove(id);
                expected.removeIf([&](const Chat& e) { return e.id == id; });
            }
            settleExpected();
            check();
            // A QCOMPARE that fails inside the check lambda returns from the lambda only. Without
            // this test the loop would go on and report the same mismatch at each later step.
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!f.store.find("c-never"));
        f.store.removeAll();
        QVERIFY(!f.store.find("c0") && !f.store.find("c399"));
    }

    // stopPending settles each pending message, including one whose media job is still running,
    // which loading would have left alone. Only the message with neither text nor media gets an
    // error.
    void stopPending() {
        Fixture f;
        Media image;
        image.type = "image";
        Media running = mediaWithStatus("pending");
        writeChats(f.file(), {chatAt("a", 1, {message("settled", "")})});
        f.store.claim("acct");
        f.store.stopPending();
        QVERIFY(!f.store.isSavePending()); // nothing changed, nothing saved
        f.store.upsertQuiet(chatAt("b", 2,
                                   {message("image", "", true, image), message("empty", "", true),
                                    message("job", "", true, running), message("text", "abc", true)}));
        // Clears the save scheduled by the insertion above, so that the pending save checked at
        // the end can only come from stopPending.
        f.settle();
        f.store.setPrivateChat(chatAt("p", 1));
        f.store.stopPending();
        QVERIFY(!f.store.privateChat());
        const QList<ChatMessage> m = f.store.chat("b")->messages;
        for (const auto& one : m)
            QCOMPARE(one.pending, std::optional<bool>(false));
        QVERIFY(!m[0].error);
        QVERIFY(m[1].error == (MessageError{"STOPPED", "Stopped before an answer came back."}));
        QVERIFY(!m[2].error);
        QVERIFY(!m[3].error);
        // Settling messages saves the chat but neither stamps it nor calls onChange: its time
        // stays 2, so it keeps its place in the list.
        QCOMPARE(f.store.chat("b")->updatedAt, 2.0);
        QVERIFY(f.store.isSavePending());
        QCOMPARE(f.changes, 0);
    }

    // Every change names the chat it concerned before the whole-list signal; a claim says the
    // whole list was replaced. The private chat has its own signal only.
    void changeSignalsNameTheChat_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("create") << "create" << QStringList({"added new", "list"});
        QTest::newRow("update") << "update a" << QStringList({"changed a", "list"});
        QTest::newRow("update of an unknown chat") << "update zz" << QStringList();
        QTest::newRow("message") << "message a" << QStringList({"changed a", "list"});
        QTest::newRow("rename") << "rename b" << QStringList({"changed b", "list"});
        QTest::newRow("rename to the same title") << "rename same" << QStringList();
        QTest::newRow("remove") << "remove a" << QStringList({"removed a", "list"});
        // No signal, because the list did not change, although the removal hook is still called
        // for such an id, as the removals test shows.
        QTest::newRow("remove of an unknown chat") << "remove zz" << QStringList();
        // One signal for each chat in list order, newest first, and then a single list signal for
        // the whole operation.
        QTest::newRow("remove all") << "removeAll" << QStringList({"removed b", "removed a", "list"});
        QTest::newRow("stop pending") << "stopPending" << QStringList({"changed a", "list"});
        QTest::newRow("quiet insert") << "upsertQuiet c" << QStringList({"added c", "list"});
        QTest::newRow("quiet replace") << "upsertQuiet a" << QStringList({"changed a", "list"});
        QTest::newRow("quiet remove") << "removeQuiet b" << QStringList({"removed b", "list"});
        QTest::newRow("quiet edit") << "updateQuiet a" << QStringList({"changed a", "list"});
        QTest::newRow("private chat") << "private" << QStringList();
        QTest::newRow("another account") << "claim" << QStringList({"reset", "list"});
    }
    void changeSignalsNameTheChat() {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        Fixture f;
        writeChats(f.file(), {chatAt("b", 20), chatAt("a", 10, {message("p", "", true)})});
        f.store.claim(QStringLiteral("acct"));
        // Loading finished the message; an answer starts arriving again.
        f.store.updateQuiet("a", [](Chat& c) { c.messages[0].pending = true; });
        f.store.setPrivateChat(chatAt("priv", 5));
        QStringList seen;
        // Connected only after the setup, so the signals of the claim, the quiet edit and the
        // private chat do not appear in the expected list.
        connect(&f.store, &ChatStore::chatAdded, this,
                [&](const QString& id) { seen.append("added " + id); });
        connect(&f.store, &ChatStore::chatChanged, this,
                [&](const QString& id) { seen.append("changed " + id); });
        connect(&f.store, &ChatStore::chatRemoved, this,
                [&](const QString& id) { seen.append("removed " + id); });
        connect(&f.store, &ChatStore::chatsReset, this, [&] { seen.append("reset"); });
        connect(&f.store, &ChatStore::chatsChanged, this, [&] { seen.append("list"); });
        const auto edit = [](Chat& c) { c.title = QStringLiteral("edited"); };

        const QStringList words = operation.split(' ');
        const QString op = words.first();
        // Empty when the operation has no second word, as with "create" or "removeAll"; value()
        // allows the missing index where at() would not.
        const QString id = words.value(1);
        if (op == "create") {
            const QString created = f.store.create(QStringLiteral("New"));
            // The id of a created chat is not known beforehand, so it is replaced by the fixed
            // word that the data row expects.
            seen.replaceInStrings("added " + created, "added new");
        } else if (op == "update") {
            f.store.update(id, true, edit);
        } else if (op == "message") {
            f.store.updateMessage(id, "p", true, [](ChatMessage& m) { m.content = QStringLiteral("more"); });
        } else if (op == "rename") {
            // The word "same" stands for renaming "b" to the title it already has, which chatAt
            // made "T b".
            f.store.rename(id == "same" ? QStringLiteral("b") : id,
                           id == "same" ? QStringLiteral("T b") : "Renamed");
        } else if (op == "remove") {
            f.store.remove(id);
        } else if (op == "removeAll") {
            f.store.removeAll();
        } else if (op == "stopPending") {
            f.store.stopPending();
        } else if (op == "upsertQuiet") {
            f.store.upsertQuiet(chatAt(id, 30));
        } else if (op == "removeQuiet") {
            f.store.removeQuiet(id);
        } else if (op == "updateQuiet") {
            f.store.updateQuiet(id, edit);
        } else if (op == "private") {
            f.store.update(QStringLiteral("priv"), true, edit);
        } else if (op == "claim") {
            f.store.claim(QStringLiteral("other"));
        }
        QCOMPARE(seen, expected);
    }

    // Each change restarts the 600 ms delay. The edits come at 0, 50 and so on up to 450 ms, so
    // the save is due at 1050. The loop ends at 500; 549 ms more reach 1049 with no file yet, and
    // the last millisecond triggers a single save holding the final title "9".
    void debouncedSave() {
        Fixture f;
        f.store.claim("acct");
        f.store.upsertQuiet(chatAt("a", 1));
        for (int i = 0; i < 10; ++i) {
            f.store.update("a", false, [i](Chat& c) { c.title = QString::number(i); });
            f.clock.advance(50ms);
            f.store.waitForWrites();
            QVERIFY(!QFile::exists(f.file()));
        }
        f.clock.advance(549ms);
        f.store.waitForWrites();
        QVERIFY(!QFile::exists(f.file()));
        f.clock.advance(1ms);
        f.store.waitForWrites();
        QCOMPARE(readChats(f.file())->at(0).title, QString("9"));
        QVERIFY(!f.store.isSavePending());
    }

    void flushWithoutOwnerWritesNothing() {
        Fixture f;
        f.store.create("x");
        QVERIFY(f.store.isSavePending());
        f.store.flush();
        // Without an account there is no file to write to, so the flush drops the waiting save.
        // The second passed afterwards shows that no timer was left behind to write later.
        QVERIFY(!f.store.isSavePending());
        QVERIFY(!QDir(f.store.directory()).exists());
        f.clock.advance(1s);
        f.store.waitForWrites();
        QVERIFY(!QDir(f.store.directory()).exists());
    }

    void failedSaveIsLoggedAndKeepsMemory() {
        qInstallMessageHandler(captureLog);
        Fixture f;
        // Claimed before the obstacle is put in place, so only saving meets it and loading does
        // not.
        f.store.claim("acct");
        // A file where the folder should be: the folder cannot be made.
        QDir().mkpath(QFileInfo(f.store.directory()).absolutePath());
        writeRaw(f.store.directory(), "in the way");
        f.store.create("kept");
        f.store.flush();
        // The write fails on the writer thread and its result comes back through the event loop.
        // Settling before the handler is removed makes sure the message is captured.
        f.settle();
        qInstallMessageHandler(nullptr);
        QCOMPARE(f.store.chats().size(), 1);
        QVERIFY(!g_log.filter("[Tesmor] could not save chats: ").isEmpty());
    }

    // The process is killed at random moments while it saves; whatever is on disk must load.
    void killedDuringSavesNeverLeavesABrokenFile() {
        QTemporaryDir dir;
        const QString directory = dir.path() + "/Chats";
        int loaded = 0;
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            // The child is this same executable; the variable makes its main run the endless
            // saving loop instead of the tests.
            env.insert("TST_CHATSTORE_CRASH_DIR", directory);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Waits 40 to 199 ms, which includes the child's start-up. A short wait may kill it
            // before its first save, so a round without a file is accepted below.
            QThread::msleep(40 + QRandomGenerator::global()->bounded(160));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            ManualClock clock;
            ChatStore store(&clock, directory);
            store.claim("acct");
            // The claim above would have renamed a file it could not read, so the absence of a
            // set-aside file is the proof that loading worked.
            QVERIFY(QDir(directory).entryList({"*.unreadable-*"}).isEmpty());
            if (QFile::exists(store.accountFile("acct", ".json"))) {
                QVERIFY(readChats(store.accountFile("acct", ".json")).has_value());
                // Holds the number of chats from the latest round that found a file. The check
                // after the loop needs it, since the rounds would also pass if no child had ever
                // saved anything.
                loaded = int(store.chats().size());
            }
        }
        QVERIFY2(loaded > 0, "the child never completed a save");
    }
};

// Written out instead of using a Qt Test main macro, because the decision to act as the crash
// child must come before the tests start. Otherwise each child would run the whole suite and start
// children of its own.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TST_CHATSTORE_CRASH_DIR")) {
        QCoreApplication app(argc, argv);
        return crashChild(qEnvironmentVariable("TST_CHATSTORE_CRASH_DIR"));
    }
    QCoreApplication app(argc, argv);
    TestChatStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatstore.moc"
