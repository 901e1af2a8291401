#include "common/TestSupport.h"
#include "support/Clock.h"
#include "support/Errors.h"
#include "support/SingleFlight.h"

#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

// What the passes of one test did: each pass notes its start and end, sleeping 10 ms on the
// clock in between, and throws when told to.
struct Passes {
    ManualClock clock;
    QStringList log;
    int started = 0;
    int running = 0;
    int mostAtOnce = 0;
    bool throwNext = false;
};

QCoro::Task<> onePass(std::shared_ptr<Passes> p) {
    const int n = ++p->started;
    p->mostAtOnce = std::max(p->mostAtOnce, ++p->running);
    p->log.append("start " + QString::number(n));
    co_await p->clock.sleep(10ms);
    --p->running;
    p->log.append("end " + QString::number(n));
    if (std::exchange(p->throwNext, false))
        throw DecodingError(QStringLiteral("unreadable"));
}

SingleFlight::Pass passOf(std::shared_ptr<Passes> p) {
    return [p] { return onePass(p); };
}

} // namespace

class TestSingleFlight : public QObject {
    Q_OBJECT
private slots:
    // However many requests come during a pass, they make one further pass; the first caller
    // waits for the whole loop, the others return at once.
    void requestsDuringAPassMakeOneMore_data() {
        QTest::addColumn<int>("requestsDuring");
        QTest::addColumn<int>("passes");
        QTest::newRow("none") << 0 << 1;
        QTest::newRow("one") << 1 << 2;
        QTest::newRow("three") << 3 << 2;
    }
    void requestsDuringAPassMakeOneMore() {
        QFETCH(int, requestsDuring);
        QFETCH(int, passes);
        auto p = std::make_shared<Passes>();
        SingleFlight flight;
        auto first = flight.run(passOf(p));
        QVERIFY(flight.isRunning());
        for (int i = 0; i < requestsDuring; ++i) {
            auto again = flight.run(passOf(p));
            QVERIFY(again.isReady());
        }
        QCOMPARE(flight.isAgainAsked(), requestsDuring > 0);
        for (int i = 0; i < passes; ++i)
            p->clock.advance(10ms);
        QVERIFY(first.isReady());
        QVERIFY(!flight.isRunning());
        QCOMPARE(p->started, passes);
        QCOMPARE(p->mostAtOnce, 1);
        p->clock.advance(10s);
        QCOMPARE(p->started, passes);
    }

    void droppedAgainMakesNoFurtherPass() {
        auto p = std::make_shared<Passes>();
        SingleFlight flight;
        auto first = flight.run(passOf(p));
        flight.run(passOf(p));
        flight.dropAgain();
        p->clock.advance(10ms);
        QVERIFY(first.isReady());
        QCOMPARE(p->log, QStringList({"start 1", "end 1"}));
    }

    // A detached loop finishes its pass alone; a new request starts its own loop at once and
    // is not folded into the old one.
    void aDetachedLoopEndsAfterItsPass() {
        auto p = std::make_shared<Passes>();
        SingleFlight flight;
        auto old = flight.run(passOf(p));
        flight.run(passOf(p)); // asked of the old loop, forgotten with it
        flight.detach();
        auto fresh = flight.run(passOf(p));
        QVERIFY(flight.isRunning());
        QCOMPARE(p->log, QStringList({"start 1", "start 2"}));
        p->clock.advance(10ms);
        QVERIFY(old.isReady());
        QVERIFY(fresh.isReady());
        QCOMPARE(p->started, 2);
    }

    void aFailingPassIsLoggedAndTheLoopGoesOn() {
        auto p = std::make_shared<Passes>();
        testsupport::LogCapture log;
        SingleFlight flight(QStringLiteral("test pass failed"));
        p->throwNext = true;
        auto first = flight.run(passOf(p));
        flight.run(passOf(p));
        p->clock.advance(10ms);
        p->clock.advance(10ms);
        QVERIFY(first.isReady());
        QCOMPARE(p->started, 2);
        QCOMPARE(log.starting("test pass failed"), QStringList({"[Tesmor] test pass failed: unreadable"}));
        // Not running any more: the next request starts a loop.
        flight.run(passOf(p));
        QCOMPARE(p->started, 3);
        p->clock.advance(10ms);
    }

    void theOwnerMayGoDuringAPass() {
        auto p = std::make_shared<Passes>();
        auto flight = std::make_unique<SingleFlight>();
        auto running = flight->run(passOf(p));
        flight->run(passOf(p));
        flight.reset();
        p->clock.advance(10ms);
        p->clock.advance(10ms);
        QVERIFY(running.isReady());
        QCOMPARE(p->started, 2); // the loop's own state outlived its owner
    }
};

QTEST_GUILESS_MAIN(TestSingleFlight)
#include "tst_singleflight.moc"
