#pragma once

#include "api/APIError.h"
#include "api/TesmorAPI.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

// Runs the event loop until `task` ends and returns its value, or rethrows its error. Tests
// only: production code never nests event loops. (QCoro::waitFor in 0.8 hangs when the task
// finishes, or throws, before its loop starts, so it is not used.)
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 30000) {
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        QEventLoop* loop = nullptr;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                s->value = true;
            } else {
                s->value = co_await std::move(inner);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    };
    runner(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw std::runtime_error("timed out waiting for a task");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs `f` and returns the error of type E it throws; fails the test when it throws none.
template <typename E, typename F> E expectThrow(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the expected error was not thrown");
}

// Collects the lines the client logs while it lives (the handler before it comes back after).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    // The lines that start with "[Tesmor] " + `start`.
    QStringList starting(const QString& start) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    LogCapture* m_outer = nullptr;
};

// Token providers for service-client tests; each counts the tokens asked for.
inline int tokenRequests = 0;

inline QCoro::Task<QString> tokenValue(QString token) {
    ++tokenRequests;
    co_return token;
}

// A provider that has no session, as the sign-in model's would.
inline QCoro::Task<QString> noSession() {
    ++tokenRequests;
    throw tesmor::APIError(401, QStringLiteral("SIGNED_OUT"), QStringLiteral("signed out"));
    co_return QString();
}

inline tesmor::TesmorAPI::TokenProvider provide(QString token) {
    return [token] { return tokenValue(token); };
}

} // namespace testsupport
