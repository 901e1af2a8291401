#pragma once

#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tesmor {

// The outcome of one piece of work that several coroutines may await: it is settled once, with a
// value or an error, and every awaiter resumes with that same result. Settling resumes the
// awaiters in the order they arrived, inline; they hold the state by shared pointer, so the
// owner of the work may be gone by then. Main thread only.
template <typename T> class SharedOutcome {
public:
    bool isSettled() const { return m_settled; }

    void resolve(T value) {
        if (m_settled)
            return;
        m_value = std::move(value);
        settle();
    }
    void fail(std::exception_ptr error) {
        if (m_settled)
            return;
        m_error = std::move(error);
        settle();
    }

    struct Awaiter {
        std::shared_ptr<SharedOutcome> state;
        bool await_ready() const noexcept { return state->m_settled; }
        void await_suspend(std::coroutine_handle<> h) { state->m_waiters.push_back(h); }
        T await_resume() const {
            if (state->m_error)
                std::rethrow_exception(state->m_error);
            return *state->m_value;
        }
    };

    // co_await SharedOutcome::wait(outcome)
    static Awaiter wait(std::shared_ptr<SharedOutcome> state) { return Awaiter{std::move(state)}; }

private:
    void settle() {
        m_settled = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace tesmor
