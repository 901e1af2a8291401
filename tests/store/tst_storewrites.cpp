// What the stores leave on disk around the quit and a sign-out: a quit with nothing changed
// writes nothing, and a quit during the background write of the account just left still leaves
// both accounts' files loadable, the old account's edits among them.

#include "common/TestSupport.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace tesmor;

namespace {

// The quit, as the program makes it: the stores hand over what changed, and the writer is
// waited for once.
void quit(ChatStore& chats, FolderStore& folders) {
    chats.flush();
    folders.flush();
    FileWriter::shared().waitForIdle();
}

// An account of `count` chats of about `size` bytes each, and one folder, on disk.
void writeAccount(const QString& directory, const QString& account, int count, int size) {
    ManualClock clock;
    ChatStore chats(&clock, directory);
    FolderStore folders(&clock, directory);
    ChatSync sync(&chats, &clock);
    chats.claim(account);
    folders.claim(account);
    sync.claim(account);
    for (int i = 0; i < count; ++i) {
        const QString id = chats.create(account + QString::number(i));
        chats.update(id, true, [&](Chat& c) {
            ChatMessage m;
            m.id = "m" + QString::number(i);
            m.role = "user";
            m.content = QString(size, QLatin1Char('x'));
            c.messages.append(m);
        });
    }
    folders.create("Kept");
    sync.recordDeletes({"gone-chat"});
    quit(chats, folders);
}

QStringList titles(const QString& directory, const QString& account) {
    ManualClock clock;
    ChatStore store(&clock, directory);
    store.claim(account);
    QStringList out;
    for (const Chat& c : store.chats())
        out.append(c.title);
    return out;
}

QStringList folderNames(const QString& directory, const QString& account) {
    ManualClock clock;
    FolderStore store(&clock, directory);
    store.claim(account);
    QStringList out;
    for (const Folder& f : store.document().folders)
        out.append(f.name);
    return out;
}

int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The kill test's child: edits the "old" account, signs out to "new" (the old account's file
// goes to the writer, slowed down so that it is still under way), edits "new", says so, and
// waits to be ended. SIGTERM ends it as the program's own handler does: a normal quit.
int signOutChild(const QString& directory) {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);

    ChatStore chats(Clock::system(), directory);
    FolderStore folders(Clock::system(), directory);
    ChatSync sync(&chats, Clock::system());
    chats.claim("old");
    folders.claim("old");
    sync.claim("old");
    chats.rename(chats.chats().last().id, "edited before sign-out");
    folders.create("Made before sign-out");

    FileWriter::shared().setDelayForTesting(300);
    chats.flush();
    folders.flush();
    chats.claim("new");
    folders.claim("new");
    sync.claim("new");
    chats.rename(chats.chats().first().id, "edited after sign-in");
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit(chats, folders); });
    std::printf("%s\n", FileWriter::shared().isBusy() ? "writing" : "idle");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestStoreWrites : public QObject {
    Q_OBJECT
private slots:
    void aQuitWritesOnlyWhatChanged_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("rewritten");
        QTest::newRow("nothing changed") << "" << QStringList();
        QTest::newRow("a chat renamed") << "chat" << QStringList({".json"});
        QTest::newRow("a folder made") << "folder" << QStringList({".folders.json"});
        // A pass that changed nothing writes no sync state either.
        QTest::newRow("a deletion recorded") << "deletion" << QStringList({".sync.json"});
    }
    void aQuitWritesOnlyWhatChanged() {
        QFETCH(QString, change);
        QFETCH(QStringList, rewritten);
        QTemporaryDir dir;
        const QString directory = dir.path() + "/Chats";
        writeAccount(directory, "acct", 3, 100);
        const QStringList suffixes{".json", ".sync.json", ".folders.json"};
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        QHash<QString, QByteArray> bytes;
        for (const QString& suffix : suffixes) {
            QFile f(ChatStore::accountFile(directory, "acct", suffix));
            QVERIFY(f.open(QIODevice::ReadWrite));
            bytes.insert(suffix, f.readAll());
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }

        ManualClock clock;
        ChatStore chats(&clock, directory);
        FolderStore folders(&clock, directory);
        ChatSync sync(&chats, &clock);
        chats.claim("acct");
        folders.claim("acct");
        sync.claim("acct");
        QCOMPARE(chats.chats().size(), 3);
        if (change == "chat")
            chats.rename(chats.chats().first().id, "renamed");
        else if (change == "folder")
            folders.create("Another");
        else if (change == "deletion")
            sync.recordDeletes({"another-gone"});
        FileWriter::shared().waitForIdle();
        quit(chats, folders);

        for (const QString& suffix : suffixes) {
            const QString path = ChatStore::accountFile(directory, "acct", suffix);
            const bool expected = rewritten.contains(suffix);
            QCOMPARE(QFileInfo(path).lastModified() != old, expected);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll() != bytes.value(suffix), expected);
        }
    }

    void aQuitDuringTheBackgroundWriteOfASignOut_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("ended (SIGTERM)") << int(SIGTERM);
        QTest::newRow("killed (SIGKILL)") << int(SIGKILL);
    }
    void aQuitDuringTheBackgroundWriteOfASignOut() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString directory = dir.path() + "/Chats";
        // Large enough for its write to take a while.
        writeAccount(directory, "old", 200, 50'000);
        writeAccount(directory, "new", 3, 100);
        const QStringList oldTitles = titles(directory, "old");

        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TST_STOREWRITES_CHILD_DIR", directory);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForReadyRead(30'000));
        // The sign-out returned while the old account's file was still being written.
        QCOMPARE(child.readLine().trimmed(), QByteArray("writing"));
        ::kill(pid_t(child.processId()), signal);
        QVERIFY(child.waitForFinished(30'000));

        QVERIFY(QDir(directory).entryList({"*.unreadable-*"}).isEmpty());
        const QStringList oldNow = titles(directory, "old");
        const QStringList newNow = titles(directory, "new");
        QCOMPARE(oldNow.size(), oldTitles.size());
        QCOMPARE(newNow.size(), 3);
        QVERIFY(folderNames(directory, "old").contains("Kept"));
        if (signal == SIGTERM) {
            QCOMPARE(child.exitCode(), 0);
            QVERIFY(oldNow.contains("edited before sign-out"));
            QVERIFY(folderNames(directory, "old").contains("Made before sign-out"));
            QVERIFY(newNow.contains("edited after sign-in"));
        }
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TST_STOREWRITES_CHILD_DIR"))
        return signOutChild(qEnvironmentVariable("TST_STOREWRITES_CHILD_DIR"));
    TestStoreWrites test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storewrites.moc"
