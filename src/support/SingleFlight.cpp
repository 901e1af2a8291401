/*
 * Lets overlapping requests share one loop: both flags live in a state the loop co-owns, so a late
 * request only marks it.
 */
#include "support/SingleFlight.h"

#include "support/Coroutines.h"

namespace tesmor {

SingleFlight::SingleFlight(QString what)
    : m_state(std::make_shared<State>())
    , m_what(std::move(what)) {}

QCoro::Task<> SingleFlight::run(Pass pass) {
    // Not a coroutine itself: the loop holds the state, never `this`.
    return loop(m_state, std::move(pass), m_what);
}

void SingleFlight::detach() {
    m_state->again = false;
    if (m_state->running)
        m_state = std::make_shared<State>();
}

QCoro::Task<> SingleFlight::loop(std::shared_ptr<State> state, Pass pass, QString what) {
    if (state->running) {
        state->again = true;
        co_return;
    }
    state->running = true;
    do {
        // Cleared before the pass, so a request during it survives to the check below; three such
        // requests still give one more pass.
        state->again = false;
        QCoro::Task<> current = pass();
        co_await awaitLogged(std::move(current), what);
    } while (state->again);
    state->running = false;
}

} // namespace tesmor
