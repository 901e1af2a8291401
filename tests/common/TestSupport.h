#pragma once

#include <QCoroTask>
#include <QTest>

namespace testsupport {

// Runs the event loop until `task` ends and returns its value (or rethrows its error). Tests
// only: production code never nests event loops.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    return QCoro::waitFor(std::move(task));
    Q_UNUSED(timeoutMs);
}

} // namespace testsupport
