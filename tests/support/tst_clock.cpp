/*
 * Checks the clocks and the debouncer that runs on them, mostly with a ManualClock, whose time a
 * test moves by advance(), so that exact wake times can be compared. sleepAndRecord() starts a
 * sleep and appends its outcome and wake time to the test's log; the debouncer tests collect
 * firing times or a count in the same way. Real waiting happens in two places: the SystemClock
 * sleeps, and the zero delay that needs the event loop.
 */
#include "common/TestSupport.h"
#include "support/Clock.h"
#include "support/Debounce.h"

#include <QCoreApplication>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {
// Runs up to its sleep inside the call, so the sleeper is registered even though callers drop the
// task. `token` and `name` are taken by value because the coroutine outlives the call; `clock` and
// `log` must outlive the sleep.
QCoro::Task<> sleepAndRecord(Clock* clock, Milliseconds d, CancellationToken token, QList<QString>* log,
                             QString name) {
    const bool completed = co_await clock->sleep(d, token);
    log->append(name + (completed ? ":done@" : ":cancelled@") + QString::number(clock->monotonicMs()));
}
} // namespace

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void manualClockWakesInDeadlineOrder() {
        ManualClock clock;
        QList<QString> log;
        sleepAndRecord(&clock, 300ms, {}, &log, "c");
        sleepAndRecord(&clock, 100ms, {}, &log, "a");
        sleepAndRecord(&clock, 200ms, {}, &log, "b");
        QCOMPARE(clock.sleepers(), 3);
        clock.advance(150ms);
        QCOMPARE(log, QList<QString>({"a:done@100"}));
        // One jump from 150 to 1150 passes two deadlines, yet each sleeper reads its own: the
        // clock stands at 200 and then 300 while they run.
        clock.advance(1000ms);
        QCOMPARE(log, QList<QString>({"a:done@100", "b:done@200", "c:done@300"}));
        QCOMPARE(clock.monotonicMs(), 1150);
    }

    void cancellationWakesASleepAtOnce() {
        ManualClock clock;
        QList<QString> log;
        CancellationToken token;
        sleepAndRecord(&clock, 60s, token, &log, "x");
        // The sleeper resumes inside cancel(): the log is compared with no turn of the event loop
        // between.
        token.cancel();
        QCOMPARE(log, QList<QString>({"x:cancelled@0"}));
        QCOMPARE(clock.sleepers(), 0);
        // An already cancelled token never sleeps.
        sleepAndRecord(&clock, 1s, token, &log, "y");
        QCOMPARE(log.last(), QString("y:cancelled@0"));
    }

    void wallTimeIsRoundedAndSettable() {
        SystemClock system;
        const double now = system.nowMs();
        QCOMPARE(now, std::round(now));
        ManualClock clock(1000.0);
        clock.advance(5ms);
        QCOMPARE(clock.nowMs(), 1005.0);
        clock.setWallMs(10.0); // the wall clock steps back
        QCOMPARE(clock.nowMs(), 10.0);
        QCOMPARE(clock.monotonicMs(), 5); // monotonic time does not
    }

    void systemClockSleepsForRealAndCancels() {
        SystemClock clock;
        QList<QString> log;
        CancellationToken token;
        sleepAndRecord(&clock, 20ms, {}, &log, "short");
        sleepAndRecord(&clock, 10s, token, &log, "long");
        // Turns the event loop until the 20 ms sleep ends; the 10 s one is still asleep, hence
        // exactly one entry.
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 2000);
        QVERIFY(log[0].startsWith("short:done"));
        token.cancel();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[1].startsWith("long:cancelled"));
    }

    void debounceRunsOnceAfterTheLastRequest() {
        ManualClock clock;
        Debouncer debounce(&clock);
        QList<qint64> fired;
        auto fn = [&] { fired.append(clock.monotonicMs()); };
        debounce.schedule(600ms, fn);
        clock.advance(500ms);
        // Asked for at 500, so due at 1100 and not at the first request's 600; 500 + 599 = 1099 is
        // still too early.
        debounce.schedule(600ms, fn); // replaces the first
        QVERIFY(debounce.isPending());
        clock.advance(599ms);
        QVERIFY(fired.isEmpty());
        clock.advance(1ms);
        QCOMPARE(fired, QList<qint64>({1100}));
        QVERIFY(!debounce.isPending());
        clock.advance(10s);
        QCOMPARE(fired.size(), 1);
    }

    // Requests that keep coming cannot put the work off past the bound; the next burst has a
    // bound of its own.
    void debounceMaxWaitIsNotPushedBack() {
        ManualClock clock;
        Debouncer debounce(&clock);
        debounce.setMaxWait(5s);
        QList<qint64> fired;
        auto fn = [&] { fired.append(clock.monotonicMs()); };
        // Requests come at 0, 300, 600 and so on, each due 600 later. The first burst is bounded
        // at 0 + 5000; the next starts at 5100 and is bounded at 10100. The last request, at
        // 11700, runs out normally at 12300.
        for (int i = 0; i < 40; ++i) {
            debounce.schedule(600ms, fn);
            clock.advance(300ms);
        }
        QCOMPARE(fired, QList<qint64>({5000, 10100}));
        clock.advance(600ms);
        QCOMPARE(fired, QList<qint64>({5000, 10100, 12300}));
    }

    void debounceCancelAndDestroyRunNothing() {
        ManualClock clock;
        int fired = 0;
        {
            Debouncer debounce(&clock);
            debounce.schedule(100ms, [&] { ++fired; });
            debounce.cancel();
            clock.advance(200ms);
            // Still pending when the scope ends, so the second advance would run it if destruction
            // did not drop it.
            debounce.schedule(100ms, [&] { ++fired; });
        }
        clock.advance(200ms);
        QCOMPARE(fired, 0);
    }

    void debounceLogsWhatItsCallbackThrows() {
        ManualClock clock;
        Debouncer debounce(&clock);
        testsupport::LogCapture log;
        debounce.schedule(100ms, [] { throw DecodingError(QStringLiteral("the reply was unreadable")); });
        clock.advance(100ms);
        QCOMPARE(log.starting("delayed work failed"),
                 QStringList({"[Tesmor] delayed work failed: the reply was unreadable"}));
        // The debouncer goes on working after it.
        int fired = 0;
        debounce.schedule(100ms, [&] { ++fired; });
        clock.advance(100ms);
        QCOMPARE(fired, 1);
    }

    void zeroDelayYieldsToTheEventLoop() {
        ManualClock clock;
        Debouncer debounce(&clock);
        int fired = 0;
        // The manual clock is not advanced here, so a zero delay has to fire from the event loop,
        // and not inside schedule() itself.
        debounce.schedule(0ms, [&] { ++fired; });
        QCOMPARE(fired, 0);
        QTRY_COMPARE(fired, 1);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
