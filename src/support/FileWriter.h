#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmor {

// The one thread that writes the stores' files, so that encoding and writing a large account
// never holds up the window. A store hands over a snapshot (the encoding is done here too, on
// the writer's thread) and goes on at once; the files are written one at a time, in the order
// they were handed over, each atomically.
//
// A snapshot handed over while an older one of the same file still waits its turn replaces it:
// the newer holds everything the older did. The quit waits for the writer once, with
// waitForIdle(); an account's file that is about to be read again is waited for alone.
class FileWriter {
public:
    // Runs on the writer's thread; returns the bytes of the file, or throws tesmor::Error.
    using Encode = std::function<QByteArray()>;
    // Runs on the thread of the context object when the write failed (not at all when the
    // context is gone, or when a newer snapshot of the file replaced this one before its turn).
    // After a write that succeeded it is dropped on the writer's thread, unrun, together with
    // the snapshot it may hold: the last copy of a large account's chats costs tens of
    // milliseconds to free, which the window must not pay.
    using Failed = std::function<void(const QString& error)>;

    // The process's writer. It lives until the process ends; the quit waits for it.
    static FileWriter& shared();

    FileWriter();
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues a write of `path`. Main thread (or the context's thread).
    void write(const QString& path, Encode encode, QObject* context = nullptr, Failed failed = {});
    // Frees `value` on the writer's thread (a list the window lets go of, say).
    void dispose(std::shared_ptr<const void> value);
    // Blocks until no write of `path` waits or runs.
    void waitFor(const QString& path);
    // Blocks until everything handed over so far is on disk (or has failed).
    void waitForIdle();
    // True while a write of `path` waits or runs.
    bool isBusy(const QString& path) const;
    bool isBusy() const;

    // Slows every write down by this much (tests and benchmarks that need a write to be
    // under way for a while).
    void setDelayForTesting(int ms) { m_delayMs = ms; }

private:
    struct Job {
        QString path;
        Encode encode;
        QPointer<QObject> context;
        Failed failed;
    };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::deque<Job> m_queue;
    std::vector<std::shared_ptr<const void>> m_disposals; // freed by the writer's thread
    // Closures of replaced jobs, freed there too.
    std::vector<Job> m_replaced;
    QString m_running; // the path being written now, empty when none
    bool m_stop = false;
    std::atomic<int> m_delayMs{0};
    QObject* m_relay; // lives on the thread that made the writer; delivers the Failed calls
    std::thread m_thread;
};

} // namespace tesmor
