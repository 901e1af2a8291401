/*
 * Runs one thread that encodes and writes queued files and frees objects handed to it. write() and
 * dispose() fill lists under one mutex and signal m_wake; run() empties them, does the slow work
 * with the mutex released, and signals m_progress after a job, which is what waitFor() and
 * waitForIdle() block on. A path stays in the queue or in m_running until its job has finished, so
 * those two together define busy. Disposals don't count.
 */
#include "support/FileWriter.h"

#include "support/AtomicFile.h"
#include "support/Errors.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>

namespace tesmor {

FileWriter& FileWriter::shared() {
    static FileWriter writer;
    return writer;
}

// m_thread is declared last, so every other member is ready when run() starts.
FileWriter::FileWriter()
    : m_relay(new QObject)
    , m_thread([this] { run(); }) {}

// Whatever is still queued is written before the thread ends: no snapshot is dropped.
FileWriter::~FileWriter() {
    {
        // Set under the lock, so the writer can't miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Only after the join, since run() posts failures to the relay until it returns.
    delete m_relay;
}

void FileWriter::write(const QString& path, Encode encode, QObject* context, Failed failed) {
    {
        std::lock_guard lock(m_mutex);
        // Finds only jobs not yet begun: a path being written has left the queue, so its newer
        // snapshot is queued as a job of its own.
        auto waiting =
            std::find_if(m_queue.begin(), m_queue.end(), [&](const Job& j) { return j.path == path; });
        if (waiting != m_queue.end()) {
            // Still waiting its turn: the newer snapshot goes in its place, and the older one is
            // freed by the writer.
            m_replaced.push_back(std::move(*waiting));
            *waiting = Job{path, std::move(encode), context, std::move(failed)};
        } else {
            m_queue.push_back(Job{path, std::move(encode), context, std::move(failed)});
        }
    }
    m_wake.notify_all();
}

void FileWriter::dispose(std::shared_ptr<const void> value) {
    if (!value)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_disposals.push_back(std::move(value));
    }
    m_wake.notify_all();
}

void FileWriter::waitFor(const QString& path) {
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] {
        return m_running != path &&
               std::none_of(m_queue.begin(), m_queue.end(), [&](const Job& j) { return j.path == path; });
    });
}

void FileWriter::waitForIdle() {
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] { return m_running.isEmpty() && m_queue.empty(); });
}

bool FileWriter::isBusy(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_running == path ||
           std::any_of(m_queue.begin(), m_queue.end(), [&](const Job& j) { return j.path == path; });
}

bool FileWriter::isBusy() const {
    std::lock_guard lock(m_mutex);
    return !m_running.isEmpty() || !m_queue.empty();
}

void FileWriter::run() {
    for (;;) {
        Job job;
        std::vector<std::shared_ptr<const void>> disposals;
        std::vector<Job> replaced;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] {
                return m_stop || !m_queue.empty() || !m_disposals.empty() || !m_replaced.empty();
            });
            // Swapped out so that the destructors, which may be slow, run without blocking callers
            // of write().
            disposals.swap(m_disposals);
            replaced.swap(m_replaced);
        }
        // Freed here, outside the lock.
        disposals.clear();
        replaced.clear();
        {
            std::unique_lock lock(m_mutex);
            if (m_queue.empty()) {
                // The lock was released while freeing, so both lists are looked at again:
                // something handed over meanwhile takes another round before the thread may end.
                if (m_stop && m_disposals.empty() && m_replaced.empty())
                    return; // stopping, and nothing is left to write
                continue;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the pop, so isBusy() and waitFor() never find the path in
            // neither place.
            m_running = job.path;
        }
        if (const int delay = m_delayMs.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        QString error;
        try {
            const QByteArray bytes = job.encode();
            writeFileAtomically(job.path, bytes, &error);
        } catch (const Error& e) {
            error = e.description();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        job.encode = nullptr; // the snapshot goes now, not with the next job
        if (!error.isEmpty() && job.failed && QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                m_relay,
                [context = job.context, failed = std::move(job.failed), error] {
                    // Tested when the call is delivered, not when it is posted, because the
                    // context may be destroyed in between.
                    if (context)
                        failed(error);
                },
                Qt::QueuedConnection);
        }
        // Released before the path is cleared, so no waiter wakes while an unposted callback is
        // still held here.
        job.failed = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_running.clear();
        }
        m_progress.notify_all();
    }
}

} // namespace tesmor
