#pragma once

// What the benchmarks share: the large account they measure, the main thread's longest stall
// while something runs, the calling thread's CPU time, an event loop that waits without
// spinning, and the cost of each streamed update at the start and the end of an answer.

#include "api/Models.h"
#include "api/Wire.h"
#include "devservice/DevService.h"
#include "devservice/HistoryModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "support/AtomicFile.h"
#include "support/Json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <functional>

namespace bench {

// About 10 KB a chat: ten messages of about 1 KB, alternating user and answer; newest first.
inline QList<tesmor::Chat> largeAccount(int count, double now) {
    QList<tesmor::Chat> chats;
    chats.reserve(count);
    const QString text =
        QString("The quick brown fox jumps over the lazy dog, and then some more words follow. ")
            .repeated(13);
    for (int i = 0; i < count; ++i) {
        tesmor::Chat c;
        c.id = QString("chat%1").arg(i, 6, 10, QLatin1Char('0'));
        c.title = QString("Conversation %1").arg(i);
        c.createdAt = now - 1e9 + i;
        c.updatedAt = now - 1e8 + i * 10;
        for (int m = 0; m < 10; ++m) {
            tesmor::ChatMessage msg;
            msg.id = c.id + "m" + QString::number(m);
            msg.role = m % 2 ? "assistant" : "user";
            msg.content = text + QString::number(m);
            if (m % 2)
                msg.route = QJsonObject{{"model", "model-a"}, {"category", "general"}};
            c.messages.append(msg);
        }
        chats.append(c);
    }
    std::reverse(chats.begin(), chats.end());
    return chats;
}

// The service already holds every chat of the account, and the account's sync state knows it,
// so that a sync pass finds nothing to do.
inline void serviceAlreadyHolds(DevService& service, const QString& directory, const QString& account,
                                const QList<tesmor::Chat>& chats) {
    tesmor::ChatSync::State state;
    for (const tesmor::Chat& c : chats) {
        service.module<HistoryModule>()->setStored(account, c.id,
                                                   {tesmor::WireChat::from(c).toJson(), c.updatedAt, false});
        state.confirmed.insert(c.id, c.updatedAt);
    }
    tesmor::writeFileAtomically(tesmor::ChatStore::accountFile(directory, account, ".sync.json"),
                                tesmor::encodeJson(state.toJson()));
}

// The longest gap between 1 ms ticks of the main thread from when `start` runs (inside the
// event loop) until `done` holds.
inline qint64 longestStall(const std::function<bool()>& done, const std::function<void()>& start = {}) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    bool started = !start;
    if (start)
        QTimer::singleShot(0, [&] {
            last = clock.elapsed();
            start();
            started = true;
        });
    while ((!started || !done()) && clock.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 now = clock.elapsed();
    return std::max(longest, now - last);
}

} // namespace bench

namespace testsupport {

// A streamed answer of `pieces`, each sent `paceMs` after the one before.
DevReply pacedAnswer(const QList<QByteArray>& pieces, int paceMs);

// CPU time the calling thread has used, in microseconds. A thread that waits for events uses
// none, so the difference between two moments is the work done between them.
double threadCpuUs();

// Runs the event loop until `done` holds (looking every 10 ms) or `timeoutMs` passes; the thread
// sleeps meanwhile. Returns whether `done` held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// The updates of one streamed answer, each marked when it reaches its listener with the length
// of the text so far. An update's cost is the thread's CPU time since the update before.
class UpdateCosts {
public:
    void mark(qsizetype length);
    int updates() const { return int(m_marks.size()); }
    // Mean cost per update, in microseconds, of the updates that brought the text to within its
    // first tenth, and of those that brought it into its last tenth (the end's own report, which
    // adds nothing, is not an update of its text).
    double firstTenthUs(qsizetype finalLength) const;
    double lastTenthUs(qsizetype finalLength) const;

private:
    struct Mark {
        double cpuUs;
        qsizetype length;
    };
    double meanCost(qsizetype finalLength, bool first) const;
    QList<Mark> m_marks;
};

} // namespace testsupport
