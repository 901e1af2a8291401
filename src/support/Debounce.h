#pragma once

#include "support/Clock.h"

#include <functional>

namespace tesmor {

// Cancel-and-replace delay, the one way a delayed piece of work is written: each schedule()
// cancels the waiting one, so `fn` runs once, after the last request's delay. Destroying the
// debouncer cancels what waits. The callback should hold its owner weakly (QPointer) like every
// delayed task; an exception it throws is logged ("[Tesmor] delayed work failed: ..."), never
// lost, and the debouncer stays usable.
class Debouncer {
public:
    explicit Debouncer(Clock* clock = Clock::system())
        : m_clock(clock) {}
    ~Debouncer() { cancel(); }
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void schedule(Milliseconds delay, std::function<void()> fn);
    void cancel();
    bool isPending() const { return m_done && !*m_done && !m_token.isCancelled(); }

    // Bounds how long a burst of requests can put the work off: however many come, the work runs
    // at most `maxWait` after the first request that found nothing waiting. Zero, the default,
    // sets no bound.
    void setMaxWait(Milliseconds maxWait) { m_maxWait = maxWait; }

    void setClock(Clock* clock) { m_clock = clock; }

private:
    static QCoro::Task<> wait(Clock* clock, Milliseconds delay, CancellationToken token,
                              std::shared_ptr<bool> done, std::function<void()> fn);

    Clock* m_clock;
    CancellationToken m_token;
    std::shared_ptr<bool> m_done;
    Milliseconds m_maxWait{0};
    qint64 m_burstStartMs = 0; // monotonic time of the first request of the waiting burst
};

} // namespace tesmor
