#pragma once

// Measuring helpers of the benchmarks: the calling thread's CPU time, an event loop that waits
// without spinning, and the cost of each streamed update at the start and the end of an answer.

#include "devservice/DevService.h"

#include <QList>
#include <QtGlobal>
#include <functional>

namespace testsupport {

// A streamed answer of `pieces`, each sent `paceMs` after the one before.
DevReply pacedAnswer(const QList<QByteArray>& pieces, int paceMs);

// CPU time the calling thread has used, in microseconds. A thread that waits for events uses
// none, so the difference between two moments is the work done between them.
double threadCpuUs();

// Runs the event loop until `done` holds (looking every 10 ms) or `timeoutMs` passes; the thread
// sleeps meanwhile. Returns whether `done` held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// The updates of one streamed answer, each marked when it reaches its listener with the length
// of the text so far. An update's cost is the thread's CPU time since the update before.
class UpdateCosts {
public:
    void mark(qsizetype length);
    int updates() const { return int(m_marks.size()); }
    // Mean cost per update, in microseconds, of the updates that brought the text to within its
    // first tenth, and of those that brought it into its last tenth (the end's own report, which
    // adds nothing, is not an update of its text).
    double firstTenthUs(qsizetype finalLength) const;
    double lastTenthUs(qsizetype finalLength) const;

private:
    struct Mark {
        double cpuUs;
        qsizetype length;
    };
    double meanCost(qsizetype finalLength, bool first) const;
    QList<Mark> m_marks;
};

} // namespace testsupport
