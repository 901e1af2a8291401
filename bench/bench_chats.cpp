// Figures for large accounts (500, 5,000 and 10,000 chats of about 10 KB): loading the chats file
// (the JSON parse and the building of the chats apart), the program's start until the account is
// loaded, the main thread's longest block during each kind of save and during a sync pass with
// nothing to do, a new device's pull of every chat, and the idle memory of the program with a
// 1,000-chat account. Each figure is the median of several runs, with the least and the most.
//
//   ./build/bench/bench_chats [runs [sizes...]]
//   (5 runs when not given, the largest account at most 3; sizes 500 5000 10000 when not given)
//
// The development service runs on a thread of its own, so that its work is not counted against
// the client's main thread.

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/AuthTestSupport.h"
#include "auth/Tokens.h"
#include "common/BenchSupport.h"
#include "common/ServiceThread.h"
#include "store/ChatsFile.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

constexpr double frameMs = 16;

double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

QCoro::Task<QString> giveToken(QString token) {
    co_return token;
}

// Several runs of one figure.
struct Runs {
    QList<double> values;
    void add(double v) { values.append(v); }
    double median() const {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        const qsizetype n = v.size();
        return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

void print(const char* what, const Runs& runs, const char* unit, double bar, const char* barText) {
    const double m = runs.median();
    const char* verdict = bar <= 0 ? "" : (m <= bar ? "within the bar" : "OVER THE BAR");
    std::printf("  %-58s %9.2f %s  (min %.2f, max %.2f; %d runs)  bar %s  %s\n", what, m, unit, runs.min(),
                runs.max(), int(runs.values.size()), barText, verdict);
    std::fflush(stdout);
}

// The longest main-thread gap while `start` runs and until `done` holds, in ms.
double blockDuring(const std::function<void()>& start, const std::function<bool()>& done) {
    return double(bench::longestStall(done, start));
}

struct Account {
    QTemporaryDir dir;
    QString directory;
    QList<Chat> chats;
    qint64 bytes = 0;

    // In a temporary folder, or under `where` when given (which then stays).
    explicit Account(int count, const QString& where = {}) {
        directory = (where.isEmpty() ? dir.path() : where) + "/Chats";
        chats = bench::largeAccount(count, Clock::system()->nowMs());
        QString error;
        if (!writeChatsFile(ChatStore::accountFile(directory, "bench", ".json"), chats, &error))
            qFatal("could not write the account: %s", qPrintable(error));
        bytes = QFileInfo(ChatStore::accountFile(directory, "bench", ".json")).size();
        FolderDocument folders;
        const double now = Clock::system()->nowMs();
        for (int f = 0; f < 20; ++f)
            folders.folders.append(
                Folder{QString("folder%1").arg(f), QString("Folder %1").arg(f), double(f), now, now});
        for (int i = 0; i < count && folders.assignments.size() < 500; i += std::max(1, count / 500))
            folders.assignments.append(FolderAssignment{chats[i].id, QString("folder%1").arg(i % 20), now});
        writeFileAtomically(ChatStore::accountFile(directory, "bench", ".folders.json"), folders.encoded());
    }
    // The service holds every chat, and the sync state knows it.
    void atService(testsupport::ServiceThread& service) const {
        ChatSync::State state;
        for (const Chat& c : chats)
            state.confirmed.insert(c.id, c.updatedAt);
        service.run([&](DevService& s) {
            for (const Chat& c : chats)
                s.module<HistoryModule>()->setStored("bench", c.id,
                                                     {WireChat::from(c).toJson(), c.updatedAt, false});
        });
        writeFileAtomically(ChatStore::accountFile(directory, "bench", ".sync.json"),
                            encodeJson(state.toJson()));
    }
};

TesmorAPI clientOf(testsupport::ServiceThread& service, const QString& account) {
    QString token;
    service.run([&](DevService& s) { token = s.issueAccessToken(account); });
    TesmorAPI api;
    api.token = [token] { return giveToken(token); };
    api.base = service.baseURL();
    return api;
}

// ---- The program's own start, in a process of its own ----

// The child: the application object and the model, signed in with the given token, then the
// moment the account is loaded (CLOCK_MONOTONIC, ms) and, when asked, its idle memory.
int child(const QStringList& args) {
    const QString mode = args.value(2);
    const QString directory = args.value(3);
    const QString base = args.value(4);
    const QString token = args.value(5);
    int argc = 1;
    char name[] = "bench_chats";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Config::setAddresses(QUrl(base), QUrl(base + "/functions/v1/oauth"), QUrl(base + "/oauth/authorize"));
    MemorySecretStore secrets;
    Tokens tokens;
    tokens.accessToken = token;
    tokens.expiresAt = Clock::system()->nowMs() + 3600'000;
    secrets.items.insert("tokens", encodeJson(tokens.toJson()));
    secrets.items.insert("profile", encodeJson(QJsonObject{{"sub", "bench"}, {"name", "Bench"}}));
    authtest::StandInBrowser browser;
    AppServices services;
    services.secrets = &secrets;
    services.browser = &browser;
    services.chatsDirectory = directory;
    services.filesDirectory = directory + "/../Files";
    AppModel model(services);
    const double loaded = monotonicMs();
    if (model.store()->owner() != QString("bench") || model.store()->chats().isEmpty())
        qFatal("the account did not load");
    if (mode == "start") {
        std::printf("loaded %.3f\n", loaded);
        return 0;
    }
    // Idle: the first syncs done, then a while with nothing to do.
    testsupport::waitUntil([&] { return !model.sync()->isRunning() && !model.folders()->isSyncing(); },
                           60'000);
    testsupport::waitUntil([] { return false; }, 5000);
    QFile rollup("/proc/self/smaps_rollup");
    rollup.open(QIODevice::ReadOnly);
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Rss:") || line.startsWith("Pss:"))
            std::printf("%s\n", line.simplified().constData());
    return 0;
}

QByteArray runChild(const QString& mode, const Account& account, testsupport::ServiceThread& service,
                    double* startedAt) {
    QString token;
    service.run([&](DevService& s) { token = s.issueAccessToken("bench"); });
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({"--child", mode, account.directory, service.baseURL().toString(), token});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    *startedAt = monotonicMs();
    process.start();
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        qFatal("the child failed");
    return process.readAllStandardOutput();
}

// ---- The figures ----

void loadFigures(const Account& account, int runs) {
    Runs parse, decode, claim;
    for (int r = 0; r < runs; ++r) {
        const ChatsFileReading reading =
            readChatsFileAt(ChatStore::accountFile(account.directory, "bench", ".json"));
        if (reading.platformReader || !reading.chats)
            qFatal("the fast reader did not read the bench account");
        parse.add(reading.parseMs);
        decode.add(reading.decodeMs);
        ChatStore store(Clock::system(), account.directory);
        QElapsedTimer t;
        t.start();
        store.claim("bench");
        claim.add(elapsedMs(t));
    }
    const bool big = account.chats.size() == 5000;
    print("load: JSON parse", parse, "ms", 0, "-");
    print("load: chats built from the document", decode, "ms", 0, "-");
    print("load: claim (read, parse, build, repair, order)", claim, "ms", big ? 400 : 0,
          big ? "<= 400 ms" : "-");
}

void startFigures(const Account& account, testsupport::ServiceThread& service, int runs) {
    Runs start;
    for (int r = 0; r < runs; ++r) {
        double startedAt = 0;
        const QByteArray out = runChild("start", account, service, &startedAt);
        start.add(out.trimmed().split(' ').value(1).toDouble() - startedAt);
    }
    const bool big = account.chats.size() == 5000;
    print("program start to the account loaded", start, "ms", big ? 500 : 0, big ? "<= 500 ms" : "-");
}

void saveFigures(const Account& account, int runs) {
    Runs debounced, signOut, switchAccount, quit, syncState, folders, unchanged;
    const auto edit = [](ChatStore& store) {
        store.update(store.chats().at(store.chats().size() / 2).id, true, [](Chat& c) { c.title += "!"; });
    };
    for (int r = 0; r < runs; ++r) {
        ChatStore store(Clock::system(), account.directory);
        ChatSync sync(&store, Clock::system());
        sync.setActive(false);
        FolderStore folderStore(Clock::system(), account.directory);
        store.claim("bench");
        sync.claim("bench");
        folderStore.claim("bench");
        const QString file = store.accountFile("bench", ".json");

        // The debounced save after an edit, until its file is written.
        edit(store);
        debounced.add(
            blockDuring({}, [&] { return !store.isSavePending() && !FileWriter::shared().isBusy(); }));

        // The flush at sign-out, and the one of an account switch (which then loads the next
        // account, here one without chats), until the old account's file is written.
        edit(store);
        signOut.add(blockDuring([&] { store.flush(); }, [&] { return !FileWriter::shared().isBusy(); }));
        edit(store);
        switchAccount.add(blockDuring(
            [&] {
                store.claim("other");
                sync.claim("other");
                folderStore.claim("other");
            },
            [&] { return !FileWriter::shared().isBusy(); }));
        store.claim("bench");
        sync.claim("bench");
        folderStore.claim("bench");

        // The final write at quit: the flush and the wait for the writer. It blocks by design.
        edit(store);
        QElapsedTimer t;
        t.start();
        store.flush();
        folderStore.flush();
        FileWriter::shared().waitForIdle();
        quit.add(elapsedMs(t));

        // A quit with nothing changed.
        const QDateTime before = QFileInfo(file).lastModified();
        t.restart();
        store.flush();
        folderStore.flush();
        FileWriter::shared().waitForIdle();
        unchanged.add(elapsedMs(t));
        if (QFileInfo(file).lastModified() != before)
            qFatal("a quit with nothing changed wrote the chats file");

        // The sync state, as each pass and each deletion saves it.
        syncState.add(blockDuring([&] { sync.recordDeletes({QString("gone%1").arg(r)}); },
                                  [&] { return !FileWriter::shared().isBusy(); }));
        // The folders file after an edit.
        folders.add(blockDuring(
            [&] {
                folderStore.create(QString("New %1").arg(r));
                folderStore.flush();
            },
            [&] { return !FileWriter::shared().isBusy(); }));
    }
    print("debounced save: longest main-thread block", debounced, "ms", frameMs, "<= 16 ms");
    print("flush at sign-out: longest main-thread block", signOut, "ms", frameMs, "<= 16 ms");
    print("account switch (flush, load the next): longest block", switchAccount, "ms", frameMs, "<= 16 ms");
    print("sync-state save: longest main-thread block", syncState, "ms", frameMs, "<= 16 ms");
    print("folders file save: longest main-thread block", folders, "ms", frameMs, "<= 16 ms");
    print("quit after a change: flush and the wait for the writer", quit, "ms", 0, "- (the final write)");
    print("quit with nothing changed (nothing written)", unchanged, "ms", 0, "- (writes nothing)");
}

void passFigures(const Account& account, testsupport::ServiceThread& service, int runs) {
    account.atService(service);
    ChatStore store(Clock::system(), account.directory);
    ChatSync sync(&store, Clock::system());
    sync.setActive(false);
    sync.api = clientOf(service, "bench");
    store.claim("bench");
    sync.claim("bench");
    Runs block, wall;
    int requests = 0;
    for (int r = 0; r < runs; ++r) {
        service.run([](DevService& s) { s.clearRequests(); });
        QElapsedTimer t;
        t.start();
        block.add(blockDuring([&] { sync.sync(); }, [&] { return !sync.isRunning(); }));
        wall.add(elapsedMs(t));
        service.run([&](DevService& s) { requests = int(s.requests().size()); });
    }
    print("pass with nothing changed: longest main-thread block", block, "ms", frameMs, "<= 16 ms");
    std::printf("  %-58s %9.2f ms  (%d request%s)\n", "pass with nothing changed: whole pass", wall.median(),
                requests, requests == 1 ? "" : "s");
}

void pullFigures(const Account& account, testsupport::ServiceThread& service, int runs) {
    account.atService(service);
    Runs perChat, cpuPerChat, block;
    for (int r = 0; r < runs; ++r) {
        QTemporaryDir fresh;
        ChatStore store(Clock::system(), fresh.path() + "/Chats");
        ChatSync sync(&store, Clock::system());
        sync.setActive(false);
        sync.api = clientOf(service, "bench");
        store.claim("bench");
        sync.claim("bench");
        QElapsedTimer t;
        t.start();
        const double cpuStart = testsupport::threadCpuUs();
        block.add(blockDuring([&] { sync.sync(); }, [&] { return !sync.isRunning(); }));
        const double ms = elapsedMs(t);
        cpuPerChat.add((testsupport::threadCpuUs() - cpuStart) / 1000 / double(account.chats.size()));
        if (store.chats().size() != account.chats.size())
            qFatal("pulled %d chats of %d", int(store.chats().size()), int(account.chats.size()));
        perChat.add(ms / double(account.chats.size()));
        store.flush();
        FileWriter::shared().waitForIdle();
    }
    print("new device pulling every chat, per chat", perChat, "ms", 1, "<= 1 ms a chat");
    // The main thread's own share: the rest is the service's thread and the loopback.
    print("new device pulling every chat, main-thread CPU per chat", cpuPerChat, "ms", 0, "-");
    print("new device pulling every chat: longest main-thread block", block, "ms", frameMs, "<= 16 ms");
}

void memoryFigures(testsupport::ServiceThread& service) {
    Account account(1000);
    account.atService(service);
    double startedAt = 0;
    const QByteArray out = runChild("idle", account, service, &startedAt);
    std::printf(
        "idle program with a 1,000-chat account (%.1f MB on disk), bar: no more than before (77 MB RSS, "
        "64 MB PSS):\n",
        double(account.bytes) / 1e6);
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            std::printf("  %s\n", line.constData());
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.value(1) == "--child")
        return child(args);
    if (args.value(1) == "--prepare") {
        // An account left on disk for timing the whole program's start from outside:
        //   bench_chats --prepare DIR COUNT
        //   then: bench_chats --child start DIR/Chats http://127.0.0.1:9 any-token
        // (it prints the moment the account is loaded and ends; nothing is fetched).
        QCoreApplication app(argc, argv);
        const Account account(args.value(3).toInt(), args.value(2));
        std::printf("%d chats, %.1f MB, in %s\n", int(account.chats.size()), double(account.bytes) / 1e6,
                    qPrintable(account.directory));
        return 0;
    }

    QCoreApplication app(argc, argv);
    const int runs = args.size() > 1 ? std::max(1, args.value(1).toInt()) : 5;
    testsupport::ServiceThread service;
    if (!service.isListening())
        qFatal("the development service did not start");
    QList<int> sizes;
    for (qsizetype i = 2; i < args.size(); ++i)
        sizes.append(args.value(i).toInt());
    if (sizes.isEmpty())
        sizes = {500, 5000, 10000};
    for (int count : sizes) {
        const int n = count >= 10000 ? std::min(runs, 3) : runs;
        Account account(count);
        std::printf("account of %d chats, %.1f MB on disk:\n", count, double(account.bytes) / 1e6);
        // BENCH_CHATS_ONLY=pull (say) gives one kind of figure alone.
        const QString only = qEnvironmentVariable("BENCH_CHATS_ONLY");
        const auto wanted = [&](const char* kind) { return only.isEmpty() || only == kind; };
        if (wanted("load"))
            loadFigures(account, n);
        if (wanted("start"))
            startFigures(account, service, n);
        if (wanted("save"))
            saveFigures(account, n);
        if (wanted("pass"))
            passFigures(account, service, n);
        if (wanted("pull"))
            pullFigures(account, service, n);
    }
    // Each size's chats replace the smaller one's at the service (the ids are the same); the
    // idle program gets a service of its own.
    if (!qEnvironmentVariableIsSet("BENCH_CHATS_ONLY") ||
        qEnvironmentVariable("BENCH_CHATS_ONLY") == "memory") {
        testsupport::ServiceThread idleService;
        memoryFigures(idleService);
    }
    return 0;
}
