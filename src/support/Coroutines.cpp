/*
 * Gives coroutines a wait of one event-loop turn, and a wrapper that turns a task's exceptions
 * into log lines.
 */
#include "support/Coroutines.h"

#include "support/Log.h"

#include <QCoroSignal>
#include <QTimer>

namespace tesmor {

QCoro::Task<> TimeSlice::pause() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
    // Restarted after the wait, so time other events took isn't charged to the next slice.
    m_timer.restart();
}

QCoro::Task<> awaitLogged(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        logLine(what, e);
    } catch (...) {
        logLine(what + QStringLiteral(": an unknown error"));
    }
}

} // namespace tesmor
