#pragma once

// How coroutines are written in this client. QCoro 0.8 on GCC 12 has three traps, each found the
// hard way; every coroutine here, the helpers of this folder first, keeps to these rules.
//
// 1. Await named values when the value is a lambda or a braced aggregate. GCC 12 destroys twice a
//    temporary made by aggregate initialisation inside a co_await expression: a lambda (its
//    closure, also when it is converted to a std::function parameter), a braced awaiter, a braced
//    struct argument. Their captures and members are released once too often (seen with ASan).
//    Name them before the co_await. Results of function calls, objects made by a constructor and
//    string literals are safe there; a braced QJsonObject does not even compile inside one.
// 2. `co_return member;` moves from the member: QCoro's return_value(U&&) forwards a non-const
//    lvalue. Return a copy (`co_return QString(m_token);`) of anything that must stay.
// 3. A task runs inside its caller until its first suspension, keeps running when its handle is
//    dropped, and cannot be cancelled from outside; an exception that escapes a task nobody
//    awaits is lost without trace. So: cancellable work takes a CancellationToken, after every
//    co_await it checks what must still hold (the owner, the token, the Generation stamp),
//    parameters are taken by value, a coroutine lambda captures nothing, and a task that nobody
//    awaits catches everything at its top level (awaitLogged below does that for it).

#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>

namespace tesmor {

// Long work on the main thread, cut into slices so that the window keeps drawing and the
// network keeps flowing: the work asks due() between its items and, when it is, awaits
// pause(), which lets every event waiting meanwhile run. The slice is measured on the
// monotonic timer, not on the application's clock: it is about the window, not about when
// something happens (a manual clock in a test would never end a slice).
class TimeSlice {
public:
    explicit TimeSlice(qint64 budgetMs = 4)
        : m_budgetNs(budgetMs * 1'000'000) {
        m_timer.start();
    }
    bool due() const { return m_timer.nsecsElapsed() >= m_budgetNs; }
    // Returns to the event loop once; the next slice starts when it comes back.
    QCoro::Task<> pause();

private:
    QElapsedTimer m_timer;
    qint64 m_budgetNs;
};

// Runs `work` on a thread of the process's pool and hands back its result (or rethrows what it
// threw) on the awaiting thread, so that decoding a large reply never holds up the window.
// `work` must touch nothing the main thread owns: it gets its input by value.
template <typename T> QCoro::Task<T> offMainThread(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    T result = co_await future;
    co_return result;
}

// Awaits `task`, which nobody else awaits, and writes a failure it ends with to the log as
// "[Tesmor] <what>: <description>" instead of losing it. Start it and drop its handle.
QCoro::Task<> awaitLogged(QCoro::Task<> task, QString what);

} // namespace tesmor
