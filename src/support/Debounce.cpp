/*
 * Runs a callback after a delay; a newer request cancels the sleeping coroutine and starts another
 * with its own token and done flag.
 */
#include "support/Debounce.h"

#include "support/Coroutines.h"

#include <algorithm>

namespace tesmor {

void Debouncer::schedule(Milliseconds delay, std::function<void()> fn) {
    const qint64 now = m_clock->monotonicMs();
    // Asked before the cancel below, which makes isPending() false and would restart the burst on
    // each request.
    if (!isPending())
        m_burstStartMs = now;
    // With a 500 ms bound and a burst begun 450 ms ago, a 200 ms delay shrinks to 50 ms.
    if (m_maxWait.count() > 0)
        delay = std::min(delay, Milliseconds(std::max<qint64>(0, m_burstStartMs + m_maxWait.count() - now)));
    m_token.cancel();
    m_token = CancellationToken();
    m_done = std::make_shared<bool>(false);
    QCoro::Task<> waiting = wait(m_clock, delay, m_token, m_done, std::move(fn));
    awaitLogged(std::move(waiting), QStringLiteral("delayed work failed"));
}

void Debouncer::cancel() {
    m_token.cancel();
}

QCoro::Task<> Debouncer::wait(Clock* clock, Milliseconds delay, CancellationToken token,
                              std::shared_ptr<bool> done, std::function<void()> fn) {
    const bool elapsed = co_await clock->sleep(delay, token);
    if (!elapsed || token.isCancelled())
        co_return;
    *done = true;
    fn();
}

} // namespace tesmor
