// Figures for a large account: loading and saving 5,000 chats of about 50 MB, how long a save
// holds up the main thread, and what a sync pass costs when one chat of many changed.
//
//   ./build/bench/bench_chats [chats]   (5000 when not given)

#include "BenchSupport.h"
#include "api/TesmorAPI.h"
#include "api/Wire.h"
#include "devservice/DevService.h"
#include "devservice/HistoryModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "support/AtomicFile.h"
#include "support/Json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

QCoro::Task<QString> giveToken(QString token) {
    co_return token;
}

void storeFigures(int count) {
    QTemporaryDir dir;
    const QString directory = dir.path() + "/Chats";
    const QList<Chat> chats = bench::largeAccount(count, Clock::system()->nowMs());
    QString error;
    if (!writeChatsFile(ChatStore::accountFile(directory, "bench", ".json"), chats, &error))
        qFatal("could not write the account: %s", qPrintable(error));
    const qint64 bytes = QFileInfo(ChatStore::accountFile(directory, "bench", ".json")).size();

    ChatStore store(Clock::system(), directory);
    QElapsedTimer t;
    t.start();
    store.claim("bench");
    const qint64 loadMs = t.elapsed();
    if (store.chats().size() != count)
        qFatal("loaded %d chats of %d", int(store.chats().size()), count);

    t.restart();
    store.flush();
    const qint64 flushMs = t.elapsed();

    // A debounced save after an edit, as while chatting: how long the window stops.
    store.update(store.chats().at(count / 2).id, true, [](Chat& c) { c.title += " (edited)"; });
    bool started = false;
    const qint64 stall = bench::longestStall([&] {
        started = started || store.isWriting();
        return started && !store.isWriting();
    });

    std::printf("account: %d chats, %.1f MB on disk\n", count, double(bytes) / 1e6);
    std::printf("load (claim):                       %lld ms\n", (long long)loadMs);
    std::printf("save (flush, on the main thread):   %lld ms\n", (long long)flushMs);
    std::printf("debounced save, longest main-thread stall: %lld ms (encoding and writing run on the writer "
                "thread)\n",
                (long long)stall);
}

void syncFigures(int count) {
    DevService service;
    if (!service.start())
        qFatal("the development service did not start");
    QTemporaryDir dir;
    const QString directory = dir.path() + "/Chats";
    const double now = Clock::system()->nowMs();
    const QList<Chat> chats = bench::largeAccount(count, now);
    QString error;
    writeChatsFile(ChatStore::accountFile(directory, "bench", ".json"), chats, &error);
    bench::serviceAlreadyHolds(service, directory, "bench", chats);

    ChatStore store(Clock::system(), directory);
    ChatSync sync(&store, Clock::system());
    sync.setActive(false);
    const QString token = service.issueAccessToken("bench");
    TesmorAPI api;
    api.token = [token] { return giveToken(token); };
    api.base = service.baseURL();
    sync.api = api;
    store.claim("bench");
    sync.claim("bench");

    auto runPass = [&](const char* what) {
        service.clearRequests();
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(sync.sync());
        std::printf("%-40s %3d requests, %lld ms\n", what, int(service.requests().size()),
                    (long long)t.elapsed());
        return service.requests().size();
    };
    std::printf("sync pass with %d chats at the service:\n", count);
    runPass("  nothing changed:");
    store.update(store.chats().at(count / 3).id, true, [](Chat& c) {
        ChatMessage m;
        m.id = "new";
        m.role = "user";
        m.content = "one more";
        c.messages.append(m);
    });
    const auto requests = runPass("  one chat changed:");
    if (requests != 2)
        std::printf("  (expected 2 requests: the index and one put)\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 5000;
    storeFigures(count);
    syncFigures(500);
    syncFigures(count);
    return 0;
}
