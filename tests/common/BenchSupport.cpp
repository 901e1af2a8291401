/*
 * Paces streamed answers, waits on conditions and turns CPU readings into a cost per update. Each
 * mark pairs the thread's CPU clock with the text's length, and costs are differences between
 * neighbouring marks, so the marks of one answer must all come from the same thread.
 */
#include "common/BenchSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>

namespace testsupport {

DevReply pacedAnswer(const QList<QByteArray>& pieces, int paceMs) {
    DevReply reply;
    reply.chunked = true;
    reply.header("Content-Type", "text/plain; charset=utf-8");
    for (const QByteArray& piece : pieces)
        reply.chunks.append(DevChunk{piece, paceMs, false});
    return reply;
}

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    look.start(10);
    loop.exec();
    // Success and timeout both quit the loop, so the condition is asked again to tell them apart;
    // it must bear repeated calls.
    return done();
}

void UpdateCosts::mark(qsizetype length) {
    m_marks.append({threadCpuUs(), length});
}

double UpdateCosts::meanCost(qsizetype finalLength, bool first) const {
    double sum = 0;
    int count = 0;
    // The first mark is only a baseline. With a final length of 1000, updates reaching at most 100
    // count as first, 901 to 999 as last.
    for (qsizetype i = 1; i < m_marks.size(); ++i) {
        const qsizetype length = m_marks[i].length;
        if (length == m_marks[i - 1].length)
            continue;
        const double at = double(length) / double(finalLength);
        if (first ? at <= 0.1 : (at > 0.9 && length < finalLength)) {
            sum += m_marks[i].cpuUs - m_marks[i - 1].cpuUs;
            ++count;
        }
    }
    return count ? sum / count : 0;
}

double UpdateCosts::firstTenthUs(qsizetype finalLength) const {
    return meanCost(finalLength, true);
}

double UpdateCosts::lastTenthUs(qsizetype finalLength) const {
    return meanCost(finalLength, false);
}

} // namespace testsupport
