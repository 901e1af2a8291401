#include "support/Clock.h"

#include <QDateTime>
#include <QTimer>
#include <cmath>
#include <coroutine>

namespace tesmor {

// One suspended sleep. It is resumed exactly once, by the timer, by cancellation, or by the
// manual clock. The callbacks hold it by shared pointer so it outlives the coroutine frame if
// the frame is destroyed first; `ctx` owns the callbacks and is deleted later, never inside its
// own signal.
struct SleepOp {
    std::coroutine_handle<> handle;
    bool done = false;
    bool completed = false;
    QObject* ctx = nullptr;
    std::pair<qint64, quint64> key{};

    void finish(bool ok) {
        if (done)
            return;
        done = true;
        completed = ok;
        if (ctx) {
            ctx->deleteLater();
            ctx = nullptr;
        }
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

namespace {

// Holds the op by raw pointer; the sleeping frame keeps its own shared_ptr. With GCC 12 an
// awaiter that owned a shared_ptr copy, built inside the co_await expression, released the op
// once too often, and a later cancel callback touched freed memory (found with ASan).
struct SleepAwaiter {
    SleepOp* op;
    bool await_ready() const noexcept { return op->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { op->handle = h; }
    bool await_resume() const noexcept { return op->completed; }
};

} // namespace

Clock* Clock::system() {
    static SystemClock clock;
    return &clock;
}

SystemClock::SystemClock() {
    m_started.start();
}

double SystemClock::nowMs() const {
    return std::round(double(QDateTime::currentMSecsSinceEpoch()));
}

qint64 SystemClock::monotonicMs() const {
    return m_started.elapsed();
}

QCoro::Task<bool> SystemClock::sleep(Milliseconds duration, CancellationToken token) {
    if (token.isCancelled())
        co_return false;
    auto op = std::make_shared<SleepOp>();
    auto timer = new QTimer;
    op->ctx = timer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [op] { op->finish(true); });
    token.onCancel(timer, [op] { op->finish(false); });
    timer->start(std::max<qint64>(0, duration.count()));
    SleepAwaiter awaiter{op.get()};
    const bool completed = co_await awaiter;
    co_return completed;
}

ManualClock::ManualClock(double wallStartMs)
    : m_wallStart(wallStartMs) {}

ManualClock::~ManualClock() {
    // Sleepers still waiting are left suspended: waking them now would run code whose owners
    // may already be gone.
    for (auto& [key, sleeper] : m_sleepers)
        delete sleeper->ctx, sleeper->ctx = nullptr;
}

QCoro::Task<bool> ManualClock::sleep(Milliseconds duration, CancellationToken token) {
    if (token.isCancelled())
        co_return false;
    auto op = std::make_shared<SleepOp>();
    op->ctx = new QObject;
    if (duration.count() <= 0) {
        // A zero sleep still yields to the event loop, as the system clock does.
        QTimer::singleShot(0, op->ctx, [op] { op->finish(true); });
        token.onCancel(op->ctx, [op] { op->finish(false); });
        SleepAwaiter awaiter{op.get()};
        const bool completed = co_await awaiter;
        co_return completed;
    }
    op->key = {m_now + duration.count(), m_sequence++};
    // The map's raw pointer stays valid: the cancel callback, owned by ctx, holds the op.
    m_sleepers.emplace(op->key, op.get());
    token.onCancel(op->ctx, [this, op] {
        m_sleepers.erase(op->key);
        op->finish(false);
    });
    SleepAwaiter awaiter{op.get()};
    const bool completed = co_await awaiter;
    co_return completed;
}

void ManualClock::advance(Milliseconds step) {
    const qint64 target = m_now + std::max<qint64>(0, step.count());
    while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= target) {
        auto node = m_sleepers.extract(m_sleepers.begin());
        m_now = std::max(m_now, node.key().first);
        node.mapped()->finish(true);
    }
    m_now = target;
}

QList<qint64> ManualClock::pendingDurations() const {
    QList<qint64> out;
    for (const auto& [key, sleeper] : m_sleepers)
        out.append(key.first - m_now);
    return out;
}

} // namespace tesmor
