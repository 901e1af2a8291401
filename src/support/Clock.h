#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <chrono>
#include <map>

namespace tesmor {

using Milliseconds = std::chrono::milliseconds;

struct SleepOp;

// The seam through which all timing goes: wall time for stamps, monotonic time for intervals,
// and sleeping. Production code uses Clock::system(); tests use ManualClock and advance virtual
// time, so a minute-long back-off runs in microseconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970, rounded to whole milliseconds.
    virtual double nowMs() const = 0;
    // Milliseconds on a clock that never steps back.
    virtual qint64 monotonicMs() const = 0;

    // Resumes after `duration`, or early when `token` is cancelled. Returns true when the whole
    // duration passed and false when the sleep was cancelled.
    virtual QCoro::Task<bool> sleep(Milliseconds duration, CancellationToken token = {}) = 0;

    static Clock* system();
};

class SystemClock : public Clock {
public:
    SystemClock();
    double nowMs() const override;
    qint64 monotonicMs() const override;
    QCoro::Task<bool> sleep(Milliseconds duration, CancellationToken token = {}) override;

private:
    QElapsedTimer m_started;
};

// Virtual time for tests. Nothing moves until advance() is called; advance() wakes the sleepers
// whose deadline falls inside the step, earliest first, each seeing the clock at its deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(double wallStartMs = 1'700'000'000'000.0);
    ~ManualClock() override;

    double nowMs() const override { return m_wallStart + double(m_now); }
    qint64 monotonicMs() const override { return m_now; }
    QCoro::Task<bool> sleep(Milliseconds duration, CancellationToken token = {}) override;

    void advance(Milliseconds step);
    // Moves wall time alone (as when the system clock is set), leaving monotonic time.
    void setWallMs(double wallMs) { m_wallStart = wallMs - double(m_now); }
    // Sleeps waiting now, and the duration each asked for, in the order they end.
    int sleepers() const { return int(m_sleepers.size()); }
    QList<qint64> pendingDurations() const;

private:
    double m_wallStart;
    qint64 m_now = 0;
    quint64 m_sequence = 0;
    std::multimap<std::pair<qint64, quint64>, SleepOp*> m_sleepers;
};

} // namespace tesmor
