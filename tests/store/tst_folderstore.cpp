/*
 * Exercises FolderStore against real files in a temporary directory while a ManualClock supplies
 * the time, so save delays and edit times can be checked to the millisecond. A test signs in
 * through Fixture, usually loads a JSON document, edits it through the store, then compares the
 * in-memory document, the index from filed(), the emitted signals and the bytes on disk. Saves
 * pass through the shared FileWriter thread, so the helpers that read a file wait for it to go
 * idle first. Edits become due for saving only when a test advances the clock, flushes or switches
 * account.
 */
#include "store/AccountFiles.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

// Milliseconds, the unit of the document's own times. Fixtures use 1800000000000 for a row stamped
// later than this clock and 1 for a very old one.
constexpr double kStart = 1'700'000'000'000.0;

// A store in a temporary chats directory on virtual time, signed in as "acct".
struct Fixture {
    // The clock and the directory are declared before the store because the store is built from
    // both, and members are destroyed in reverse order, so they outlive it.
    ManualClock clock{kStart};
    QTemporaryDir dir;
    FolderStore store{&clock, dir.path()};
    QStringList notices;

    // Pass false for a store with no owner. The notice hook is set before the claim so that a
    // notice raised while loading would be recorded too.
    explicit Fixture(bool signIn = true) {
        store.onNotice = [this](const QString& text) { notices.append(text); };
        if (signIn)
            store.claim(QStringLiteral("acct"));
    }

    QString file(const QString& account = QStringLiteral("acct")) const { return store.accountFile(account); }
    // Gives nullopt both when the file is missing and when its content does not decode, so
    // has_value() proves that the file is there and readable.
    std::optional<FolderDocument> onDisk(const QString& account = QStringLiteral("acct")) const {
        FileWriter::shared().waitForIdle(); // the store writes on the writer thread
        QFile f(file(account));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return FolderDocument::decode(f.readAll());
    }
    // The raw bytes, for proving that a file was not rewritten. A missing file gives an empty
    // array.
    QByteArray bytes() const {
        FileWriter::shared().waitForIdle();
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits first so that a save still queued on the writer thread cannot land on top of these
    // bytes. A failed open marks the test as failed but leaves only this helper, not the test that
    // called it.
    void writeFile(const QByteArray& bytes, const QString& account = QStringLiteral("acct")) const {
        FileWriter::shared().waitForIdle();
        QFile f(file(account));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Loads `json` as the account's folder file.
    void load(const QByteArray& json) {
        // Signing out comes first for two reasons: claiming the current owner again would not
        // reload the file, and leaving the account writes out any waiting edit, which has to
        // happen before the file is replaced.
        store.claim(std::nullopt);
        writeFile(json);
        store.claim(QStringLiteral("acct"));
    }
};

// Builds a document of n folders with ids f0, f1 and so on, and orders 0 to n-1. With n = 2 the
// ids are f0 and f1 and the orders 0 and 1; with n = 0 the array is empty.
QByteArray manyFolders(int n) {
    QByteArray json = R"({"folders":[)";
    for (int i = 0; i < n; ++i)
        json += (i ? "," : "") + QByteArray(R"({"id":"f)") + QByteArray::number(i) +
                R"(","name":"F","order":)" + QByteArray::number(i) + "}";
    return json + "]}";
}

} // namespace

class TestFolderStore : public QObject {
    Q_OBJECT
private slots:
    void accountFileNames_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("name");
        // Letters and digits pass through unchanged. The rows below show what is escaped: a
        // percent sign and two hex digits for each UTF-8 byte.
        QTest::newRow("letters and digits") << "user42"
                                            << "user42.folders.json";
        // The hyphen is escaped as well, although file systems accept it: 0x2D gives %2D, the bar
        // %7C and the space %20.
        QTest::newRow("hyphen, bar, space") << "a-b|c d"
                                            << "a%2Db%7Cc%20d.folders.json";
        // With dots and slashes escaped, an account name cannot climb out of the chats directory
        // or form a subdirectory.
        QTest::newRow("path characters") << "../x/y"
                                         << "%2E%2E%2Fx%2Fy.folders.json";
        // The last letter is a plain e followed by the combining accent U+0301. It must stay two
        // code points, since composing it would give a different file name. The underscore is
        // neither letter nor mark and becomes %5F.
        QTest::newRow("letters and marks of any script")
            << QString::fromUtf8("Zoë_日本e\u0301") << QString::fromUtf8("Zoë%5F日本e\u0301.folders.json");
        // One code point outside the basic plane is a surrogate pair in QString but four bytes in
        // UTF-8, hence four escapes.
        QTest::newRow("emoji as UTF-8 bytes") << QString::fromUtf8("a😀") << "a%F0%9F%98%80.folders.json";
        // U+FEFF at the start could be swallowed as an encoding mark during conversion, and the
        // account would then share a file with plain "a". Its bytes EF BB BF must appear.
        QTest::newRow("byte-order mark is not lost") << QString(QChar(0xFEFF)) + "a"
                                                     << "%EF%BB%BFa.folders.json";
        // A lone surrogate has no UTF-8 form, so the whole name falls back to "account"; the valid
        // "a" after it is not kept.
        QTest::newRow("unpaired surrogate") << QString(QChar(0xD800)) + "a"
                                            << "account.folders.json";
    }
    // Checks the free function and the store's path together, so that the two cannot drift apart.
    // The store is never claimed, as only the path is compared.
    void accountFileNames() {
        QFETCH(QString, account);
        QFETCH(QString, name);
        QCOMPARE(accountFileName(account, QStringLiteral(".folders.json")), name);
        FolderStore store(Clock::system(), QStringLiteral("/tmp/chats"));
        QCOMPARE(store.accountFile(account), "/tmp/chats/" + name);
    }

    // A store built without arguments must use the same directory that chatsDirectory() reports.
    void theChatsDirectoryIsUnderTheDataFolder() {
        QVERIFY(chatsDirectory().endsWith(QStringLiteral("/Tesmor/Chats")));
        FolderStore store;
        QCOMPARE(store.directory(), chatsDirectory());
    }

    void createNamesAndOrdersFolders() {
        Fixture f;
        // The no-break space counts as white space too, so this name cleans to nothing. The
        // refusal is silent: no folder and no notice.
        QCOMPARE(f.store.create(QStringLiteral(" \t\u00a0")), std::nullopt);
        QVERIFY(f.notices.isEmpty());
        QVERIFY(f.store.document().folders.isEmpty());

        // Cleaning trims the ends and turns each inner run of white space into one space, so
        // space, tab, space between the words becomes a single space.
        const auto first = f.store.create(QStringLiteral("  Work \t stuff "));
        QVERIFY(first);
        QCOMPARE(first->size(), 12);
        const Folder folder = *f.store.folder(first);
        QCOMPARE(folder.name, QStringLiteral("Work stuff"));
        // The first folder of an empty document gets order 0, and both of its times are the
        // clock's current time.
        QCOMPARE(folder.order, 0.0);
        QCOMPARE(folder.createdAt, kStart);
        QCOMPARE(folder.updatedAt, kStart);

        f.load(R"({"folders":[{"id":"a","name":"A","order":0},{"id":"b","name":"B","order":5}]})");
        const auto next = f.store.create(QStringLiteral("C"));
        // The new order is one past the highest existing order, 5 + 1 = 6, and not the folder
        // count, which would give 2 and place C between A and B.
        QCOMPARE(f.store.folder(next)->order, 6.0);
        // Appended at the end, not re-sorted.
        QCOMPARE(f.store.document().folders.last().id, *next);

        // Without an owner there is no account to file the folder under, so create() refuses and
        // the document stays empty.
        Fixture signedOut(false);
        QCOMPARE(signedOut.store.create(QStringLiteral("X")), std::nullopt);
        QVERIFY(signedOut.store.document().folders.isEmpty());
    }

    // Starts one below the limit to test both sides of it: the 200th folder is accepted without a
    // notice, the 201st is refused with one.
    void createStopsAtTheFolderLimit() {
        Fixture f;
        f.load(manyFolders(199));
        QCOMPARE(f.store.document().folders.size(), 199);
        QVERIFY(f.store.create(QStringLiteral("200th")));
        QVERIFY(f.notices.isEmpty());
        QCOMPARE(f.store.create(QStringLiteral("201st")), std::nullopt);
        QCOMPARE(f.notices, QStringList{QStringLiteral("You can have up to 200 folders.")});
        QCOMPARE(f.store.document().folders.size(), 200);
        // A name that cleans to nothing is refused before the limit is checked.
        QCOMPARE(f.store.create(QStringLiteral("  ")), std::nullopt);
        // Still the single notice from the 201st folder, although the document is full.
        QCOMPARE(f.notices.size(), 1);
    }

    // The loaded folder is stamped later than the fixture's clock, which lets the last check tell
    // "use the current time" apart from "move past the stored time".
    void renameMovesTimeForwardAndIgnoresNoChange() {
        Fixture f;
        f.load(R"({"folders":[{"id":"a","name":"Old name","order":3,"createdAt":5,)"
               R"("updatedAt":1800000000000}]})");
        // Created after the load so that the signal from loading is not counted.
        QSignalSpy changed(&f.store, &FolderStore::documentChanged);
        const QByteArray file = f.bytes();
        // Three renames that must do nothing: a name that cleans to the current one, a name that
        // cleans to nothing, and an id that does not exist.
        f.store.rename(QStringLiteral("a"), QStringLiteral("Old   name "));
        f.store.rename(QStringLiteral("a"), QStringLiteral("\t"));
        f.store.rename(QStringLiteral("missing"), QStringLiteral("New"));
        QCOMPARE(changed.count(), 0);
        // Two seconds is well past the 600 ms save delay, so a save wrongly scheduled above would
        // have rewritten the file by now.
        f.clock.advance(2s);
        QCOMPARE(f.clock.sleepers(), 0); // nothing was scheduled
        QCOMPARE(f.bytes(), file);

        f.store.rename(QStringLiteral("a"), QStringLiteral(" New "));
        QCOMPARE(changed.count(), 1);
        const Folder a = *f.store.folder(QStringLiteral("a"));
        QCOMPARE(a.name, QStringLiteral("New"));
        QCOMPARE(a.order, 3.0);
        QCOMPARE(a.createdAt, 5.0);
        // The folder's time was ahead of the clock: the edit still moves it forward.
        QCOMPARE(a.updatedAt, 1800000000001.0);
    }

    // Folder a is stamped ahead of the clock and its two chats lie on either side of that time, so
    // the deletion has to choose a time for each row separately.
    void deleteLeavesATombstoneAfterTheFolderAndItsChats() {
        Fixture f;
        f.load(
            R"({"folders":[{"id":"a","name":"A","updatedAt":1800000000000},{"id":"b","name":"B"}],)"
            R"("assignments":[{"chatId":"c1","folderId":"a","updatedAt":1800000000005},)"
            R"({"chatId":"c2","folderId":"a","updatedAt":1},{"chatId":"c3","folderId":"b","updatedAt":1}]})");
        QCOMPARE(f.store.filed().size(), 3);
        // An unknown id removes nothing.
        f.store.deleteFolder(QStringLiteral("nope"));
        QCOMPARE(f.store.document().folders.size(), 2);

        f.store.deleteFolder(QStringLiteral("a"));
        const FolderDocument& d = f.store.document();
        QCOMPARE(d.folders.size(), 1);
        // The folder was last changed at 1800000000000, so its tombstone gets one millisecond
        // more. That is what makes it newer than any copy of the folder from before the deletion.
        QCOMPARE(d.deleted.value(QStringLiteral("a")), 1800000000001.0);
        QCOMPARE(d.assignments[0].folderId, std::nullopt);
        // This row was already newer than the tombstone, so it moves one past its own time, from
        // ...005 to ...006.
        QCOMPARE(d.assignments[0].updatedAt, 1800000000006.0);
        QCOMPARE(d.assignments[1].folderId, std::nullopt);
        // This row was old and takes the tombstone's time. The row itself stays, with no folder,
        // instead of being removed.
        QCOMPARE(d.assignments[1].updatedAt, 1800000000001.0);
        QCOMPARE(d.assignments[2].folderId, QStringLiteral("b"));
        QCOMPARE(f.store.filed(), (QHash<QString, QString>{{"c3", "b"}}));
        // The deletion survives a merge with the copy from before it.
        QCOMPARE(FolderDocument::merge({d, *FolderDocument::decode(R"({"folders":[{"id":"a","name":"A",)"
                                                                   R"("updatedAt":1800000000000}]})")},
                                       kStart)
                     .folders.size(),
                 1);
    }

    // assign() returns true only if it changed something. The old row is stamped ahead of the
    // clock, so both ways of choosing a time come up.
    void assignFilesAndUnfiles() {
        Fixture f;
        f.load(R"({"folders":[{"id":"a","name":"A"},{"id":"b","name":"B"}],)"
               R"("assignments":[{"chatId":"old","folderId":"a","updatedAt":1800000000000}]})");
        QSignalSpy filedChanged(&f.store, &FolderStore::filedChanged);

        QVERIFY(!f.store.assign({QStringLiteral("old")}, QStringLiteral("a"))); // already there
        QVERIFY(!f.store.assign({QStringLiteral("new")}, std::nullopt));        // unfiled to no folder
        QVERIFY(!f.store.assign({QString()}, QStringLiteral("a")));             // empty id ignored
        QCOMPARE(filedChanged.count(), 0);
        // None of the three refused calls may leave a row behind, including the one for a chat
        // that had none.
        QCOMPARE(f.store.document().assignments.size(), 1);

        // A chat with no row gets one; duplicates count once.
        QVERIFY(f.store.assign({QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("old")},
                               QStringLiteral("b")));
        // The batch is announced once, although it changed two chats.
        QCOMPARE(filedChanged.count(), 1);
        QCOMPARE(f.store.document().assignments.size(), 2);
        QCOMPARE(f.store.filed(), (QHash<QString, QString>{{"old", "b"}, {"new", "b"}}));
        const FolderAssignment added = f.store.document().assignments[1];
        // A new row has no earlier time to pass, so it gets the clock's time as it is.
        QCOMPARE(added, (FolderAssignment{"new", QStringLiteral("b"), kStart}));
        // The existing row was ahead of the clock, so it moves from 1800000000000 to one
        // millisecond later.
        QCOMPARE(f.store.document().assignments[0].updatedAt, 1800000000001.0);

        // Filing again into another folder updates the same row.
        f.clock.advance(10ms);
        QVERIFY(f.store.assign({QStringLiteral("new")}, QStringLiteral("a")));
        QCOMPARE(f.store.document().assignments.size(), 2);
        QCOMPARE(f.store.document().assignments[1],
                 (FolderAssignment{"new", QStringLiteral("a"), kStart + 10}));

        // An unknown folder takes the chats out of their folders, keeping the rows and their times.
        QVERIFY(f.store.assign({QStringLiteral("new"), QStringLiteral("old")}, QStringLiteral("gone")));
        QVERIFY(f.store.filed().isEmpty());
        QCOMPARE(f.store.document().assignments.size(), 2);
        // The clock still reads kStart + 10, which is also the row's stored time, so the edit
        // moves one past it to kStart + 11. Two edits within one millisecond therefore keep their
        // order.
        QCOMPARE(f.store.document().assignments[1], (FolderAssignment{"new", std::nullopt, kStart + 11}));
    }

    // Covers the three states a chat can be in: filed (c1, c3), present with no folder (c2), and
    // without a row ("unknown").
    void unfileTakesRemovedChatsOut() {
        Fixture f;
        f.load(
            R"({"folders":[{"id":"a","name":"A"}],"assignments":[{"chatId":"c1","folderId":"a","updatedAt":1},)"
            R"({"chatId":"c2","folderId":null,"updatedAt":1700000000000},{"chatId":"c3","folderId":"a","updatedAt":1}]})");
        QSignalSpy changed(&f.store, &FolderStore::documentChanged);
        const QByteArray file = f.bytes();
        // Neither chat is in a folder, so nothing changes: c2 keeps its time and no row is made
        // for the unknown one.
        f.store.unfile({QStringLiteral("c2"), QStringLiteral("unknown")});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f.clock.sleepers(), 0);
        // Passes the save delay to show that no write was waiting, and also moves the clock to the
        // kStart + 1000 expected below.
        f.clock.advance(1s);
        QCOMPARE(f.bytes(), file);

        f.store.unfile({QStringLiteral("c1"), QStringLiteral("c2")});
        // The mixed batch counts as one change, because c1 really left its folder.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.store.document().assignments[0], (FolderAssignment{"c1", std::nullopt, kStart + 1000}));
        QCOMPARE(f.store.filed(), (QHash<QString, QString>{{"c3", "a"}}));
    }

    // The delay is 600 ms counted from the last edit. The second edit comes at 300 ms and restarts
    // it, so there is no file at 899 ms and the save is due at 900 ms with both folders in it.
    void savesAfterTheDelayAndOnFlush() {
        Fixture f;
        f.store.create(QStringLiteral("One"));
        f.clock.advance(300ms);
        f.store.create(QStringLiteral("Two"));
        f.clock.advance(599ms);
        QVERIFY(!QFile::exists(f.file()));
        f.clock.advance(1ms);
        QCOMPARE(f.onDisk()->folders.size(), 2);
        QCOMPARE(f.onDisk(), f.store.document());
        // One save covered both edits; no second timer is left from the first.
        QCOMPARE(f.clock.sleepers(), 0);

        f.store.create(QStringLiteral("Three"));
        // A flush does not wait for the delay: the clock has not moved since the third folder was
        // made.
        f.store.flush();
        QCOMPARE(f.onDisk()->folders.size(), 3);
        QCOMPARE(f.clock.sleepers(), 0); // the waiting save went with the flush
        // The file is the canonical encoding.
        QFile file(f.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), f.store.document().encoded());
    }

    // Follows one store through sign-out, another account and back, checking that each account's
    // edits reach its own file and that nothing leaks between documents.
    void claimSwitchesAccounts() {
        Fixture f;
        // Created after the fixture has signed in, so the first counted change is the sign-out.
        QSignalSpy ownerChanged(&f.store, &FolderStore::ownerChanged);
        const auto id = f.store.create(QStringLiteral("Mine"));
        f.store.assign({QStringLiteral("c")}, id);

        // Signing out right after an edit still writes it to the account's file.
        f.store.claim(std::nullopt);
        QCOMPARE(ownerChanged.count(), 1);
        QCOMPARE(f.store.owner(), std::nullopt);
        QVERIFY(f.store.document().folders.isEmpty());
        QVERIFY(f.store.filed().isEmpty());
        QCOMPARE(f.onDisk()->folders.size(), 1);
        f.store.flush(); // signed out: writes nothing
        // Checks the path an empty account name would give, where a flush without an owner might
        // otherwise have written.
        QVERIFY(!QFile::exists(f.store.accountFile(QString())));

        // Another account starts from its own file (none yet).
        f.store.claim(QStringLiteral("other"));
        QVERIFY(f.store.document().folders.isEmpty());
        f.store.create(QStringLiteral("Theirs"));
        // Leaving "other" saves its waiting folder, and coming back reads "Mine" from disk, since
        // the sign-out had emptied the document in memory.
        f.store.claim(QStringLiteral("acct"));
        QCOMPARE(f.store.document().folders.size(), 1);
        QCOMPARE(f.store.document().folders[0].name, QStringLiteral("Mine"));
        QCOMPARE(f.store.filed(), (QHash<QString, QString>{{"c", *id}}));
        QCOMPARE(f.onDisk(QStringLiteral("other"))->folders[0].name, QStringLiteral("Theirs"));

        // The same owner again changes nothing, and a waiting save stays waiting.
        f.store.rename(*id, QStringLiteral("Renamed"));
        const int before = ownerChanged.count();
        f.store.claim(QStringLiteral("acct"));
        QCOMPARE(ownerChanged.count(), before);
        QCOMPARE(f.store.folder(id)->name, QStringLiteral("Renamed"));
        // The rename so far exists only in memory. Reading the old name here proves that the
        // repeated claim neither flushed nor reloaded.
        QCOMPARE(f.onDisk()->folders[0].name, QStringLiteral("Mine"));
        f.clock.advance(600ms);
        QCOMPARE(f.onDisk()->folders[0].name, QStringLiteral("Renamed"));
    }

    // Expected values are full canonical encodings, so a missing default or a change in key order
    // fails the test as well.
    void loadingNormalisesTheFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        // The copy with updatedAt 2 beats the one with 1. The fields absent from the file are
        // filled in: createdAt takes the value of updatedAt, and order becomes 0.
        QTest::newRow("two copies of one folder load as the merge winner")
            << QByteArray(
                   R"({"folders":[{"id":"a","name":"Old","updatedAt":1},{"id":"a","name":"New","updatedAt":2}]})")
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":2,"id":"a","name":"New","order":0,"updatedAt":2}]})";
        // Tombstone x is stamped 1, far before the fixture's clock, and has expired; y is stamped
        // exactly at the clock's time and stays.
        QTest::newRow("expired tombstones are dropped")
            << QByteArray(R"({"deleted":{"x":1,"y":1700000000000}})")
            << R"({"assignments":[],"deleted":{"y":1700000000000},"folders":[]})";
        // Valid JSON of the wrong shape loads as an empty document, just like bytes that are not
        // JSON at all.
        QTest::newRow("not a document")
            << QByteArray("[1,2]") << R"({"assignments":[],"deleted":{},"folders":[]})";
        // The length is given because the data begins with a zero byte, where a constructor taking
        // only the pointer would stop and produce an empty array.
        QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 11)
                                  << R"({"assignments":[],"deleted":{},"folders":[]})";
    }
    void loadingNormalisesTheFile() {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        Fixture f;
        f.load(file);
        QCOMPARE(QString::fromUtf8(f.store.document().encoded()), expected);
        // Loading writes nothing and schedules nothing.
        QCOMPARE(f.clock.sleepers(), 0);
    }

    // A file that cannot be decoded loads as an empty document, and the next write would destroy
    // what was in it. The original bytes must therefore survive under another name.
    void anUnreadableFileIsKeptAsideBeforeItIsReplaced() {
        Fixture f;
        const QByteArray garbage("{\"folders\": [ not json", 22);
        f.load(garbage);
        QVERIFY(f.store.document().folders.isEmpty());
        f.store.flush(); // what an account switch or quit does next
        // The suffix is matched with a wildcard, so the test depends only on the fixed part of the
        // name.
        const QStringList aside =
            QDir(f.dir.path()).entryList({"acct.folders.json.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(QDir(f.dir.path()).filePath(aside[0]));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        QVERIFY(f.onDisk().has_value()); // the account's file is readable again
    }

    // The failure must cost nothing but the write: the error is logged and the folder stays in
    // memory.
    void aFailedSaveIsLoggedAndKeepsTheDocument() {
        Fixture f;
        f.store.create(QStringLiteral("Kept"));
        // A directory where the file should be makes the write fail.
        QVERIFY(QDir().mkpath(f.file()));
        // Has to be registered before the message is printed. QTest also fails the test if the
        // message never comes, so this line is the check that the failure is logged.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[Tesmor\\] could not save folders: .+"));
        f.store.flush();
        FileWriter::shared().waitForIdle(); // the writer reports back on this thread
        // Delivers the writer's report, which is queued for this thread. Without it the test could
        // end before the message was logged.
        QCoreApplication::processEvents();
        QCOMPARE(f.store.document().folders.size(), 1);
    }

    // A reader told of a new document (the sidebar) finds the index already derived from it.
    void theIndexIsCurrentWhenTheDocumentChangeIsAnnounced() {
        Fixture f;
        const auto a = f.store.create(QStringLiteral("A"));
        QList<QHash<QString, QString>> seen;
        // The lambda reads filed() while the signal is being emitted, so an index rebuilt only
        // afterwards would show up as a stale snapshot.
        connect(&f.store, &FolderStore::documentChanged, &f.store, [&] { seen.append(f.store.filed()); });
        f.store.assign({QStringLiteral("c1")}, a);
        f.store.deleteFolder(*a);
        // One snapshot per edit: c1 in the folder after assign(), then an empty index after the
        // deletion. Creating the folder is not in the list because it came before the connection.
        QCOMPARE(seen, (QList<QHash<QString, QString>>{{{"c1", *a}}, {}}));
    }

    // c2 points to a folder that is not in the document, so it has a row but no entry in the
    // index.
    void filedIndexesOnlyExistingFolders() {
        Fixture f;
        QSignalSpy filedChanged(&f.store, &FolderStore::filedChanged);
        f.load(
            R"({"folders":[{"id":"a","name":"A"}],"assignments":[{"chatId":"c1","folderId":"a","updatedAt":1},)"
            R"({"chatId":"c2","folderId":"zzz","updatedAt":1700000000000}]})");
        QCOMPARE(f.store.filed(), (QHash<QString, QString>{{"c1", "a"}}));
        // Remembers the count after loading instead of assuming a number, as only the rename's
        // effect matters here.
        const int count = filedChanged.count();
        f.store.rename(QStringLiteral("a"), QStringLiteral("Renamed"));
        QCOMPARE(filedChanged.count(), count); // the index did not change
    }
};

// Provides a QCoreApplication without a GUI, which the queued report from the writer needs. The
// moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFolderStore)
#include "tst_folderstore.moc"
