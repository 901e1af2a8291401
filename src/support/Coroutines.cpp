#include "support/Coroutines.h"

#include "support/Log.h"

namespace tesmor {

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
