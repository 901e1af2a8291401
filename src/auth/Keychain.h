#pragma once

#include "auth/SecretStore.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

namespace QKeychain {
class Job;
}

namespace tesmor {

// The secret store on the system keychain (QtKeychain: the Secret Service on Linux). Items are
// addressed by the service name (Config::keychainService()) and the key; the bytes are stored
// as binary data. The plain-text fallback of QtKeychain stays off: with no secret service the
// jobs fail, and the session lives in memory only.
//
// QtKeychain jobs are asynchronous, and a job must not be started from another job's finished
// handler, so every operation goes into one FIFO queue and the next job starts from the event
// loop after the previous one ended. Writes and deletes only queue; read() waits for its answer
// in a local event loop bounded by a backstop timer, which is why only the start-up restore
// may call it.
class KeychainStore : public QObject, public SecretStore {
    Q_OBJECT
public:
    enum class Op { Read, Write, Delete };
    Q_ENUM(Op)

    explicit KeychainStore(QString service, QObject* parent = nullptr);
    ~KeychainStore() override;

    std::optional<QByteArray> read(const QString& key) override;
    void write(const QString& key, const QByteArray& data) override;
    void remove(const QString& key) override;

    // Waits until every queued job has ended, at most `timeoutMs`; true when the queue is empty.
    // Called at quit so that the last sign-out reaches the keychain.
    bool drain(int timeoutMs);

    // How long read() waits before it gives up and reads nothing.
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }
    int pendingJobs() const { return int(m_queue.size()) + (m_running ? 1 : 0); }
    const QString& service() const { return m_service; }

signals:
    // After each job; `error` is a QKeychain::Error (0 for success).
    void jobFinished(tesmor::KeychainStore::Op op, const QString& key, int error);

private:
    struct Pending {
        Op op;
        QString key;
        QByteArray data;
        std::shared_ptr<std::optional<std::optional<QByteArray>>> readResult; // set once the read ended
    };

    void enqueue(Pending pending);
    void startNext();
    void onFinished(QKeychain::Job* job);
    void noteFailure(int error);

    QString m_service;
    std::deque<Pending> m_queue;
    std::optional<Pending> m_running;
    QPointer<QKeychain::Job> m_job;
    bool m_startScheduled = false;
    bool m_reportedUnavailable = false;
    bool m_unresponsive = false;
    int m_readTimeoutMs = 5000;
};

} // namespace tesmor
