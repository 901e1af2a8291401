/*
 * Runs keychain operations one at a time: enqueue() appends an entry and posts startNext(), which
 * moves the front entry into m_running and starts its job, and onFinished() hands over the result,
 * posts the next start and emits jobFinished. read() and drain() spin a local event loop that ends
 * on that signal or on a timer. Entries run in call order, so a read waits behind earlier writes.
 */
#include "auth/Keychain.h"

#include "support/Log.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tesmor {

KeychainStore::KeychainStore(QString service, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service)) {}

KeychainStore::~KeychainStore() {
    // The job is a child, deleted only in the QObject destructor; without this, a late finish
    // could call onFinished() on destroyed members.
    if (m_job)
        m_job->disconnect(this);
}

std::optional<QByteArray> KeychainStore::read(const QString& key) {
    // A service that let one read time out is not asked again to wait.
    if (m_unresponsive)
        return std::nullopt;
    // The outer optional is empty until the job ends; the inner one is empty when it brought no
    // item. Shared, because a job that ends after the timeout still writes here.
    auto result = std::make_shared<std::optional<std::optional<QByteArray>>>();
    enqueue(Pending{Op::Read, key, {}, result});
    if (result->has_value())
        return **result;
    // The one wait of the keychain: bounded, so a secret service that never answers (a prompt
    // nobody sees) costs a few seconds at start and the session begins signed out.
    QEventLoop loop;
    QTimer backstop;
    backstop.setSingleShot(true);
    connect(&backstop, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Jobs queued earlier emit this signal too, so only a filled result ends the loop.
    auto connection = connect(this, &KeychainStore::jobFinished, &loop, [&loop, result] {
        if (result->has_value())
            loop.quit();
    });
    backstop.start(m_readTimeoutMs);
    loop.exec();
    disconnect(connection);
    if (!result->has_value()) {
        // Stays set for good. The late read keeps its place, so later writes wait behind it.
        m_unresponsive = true;
        logLine(QStringLiteral("keychain did not answer; starting signed out"));
        return std::nullopt;
    }
    return **result;
}

void KeychainStore::write(const QString& key, const QByteArray& data) {
    enqueue(Pending{Op::Write, key, data, {}});
}

void KeychainStore::remove(const QString& key) {
    enqueue(Pending{Op::Delete, key, {}, {}});
}

bool KeychainStore::drain(int timeoutMs) {
    if (pendingJobs() == 0)
        return true;
    QEventLoop loop;
    QTimer backstop;
    backstop.setSingleShot(true);
    connect(&backstop, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &KeychainStore::jobFinished, &loop, [this, &loop] {
        if (pendingJobs() == 0)
            loop.quit();
    });
    backstop.start(timeoutMs);
    loop.exec();
    return pendingJobs() == 0;
}

void KeychainStore::enqueue(Pending pending) {
    m_queue.push_back(std::move(pending));
    // Three writes in a row post one start; the other two follow from onFinished().
    if (!m_running && !m_startScheduled) {
        m_startScheduled = true;
        QMetaObject::invokeMethod(this, &KeychainStore::startNext, Qt::QueuedConnection);
    }
}

void KeychainStore::startNext() {
    m_startScheduled = false;
    if (m_running || m_queue.empty())
        return;
    m_running = std::move(m_queue.front());
    m_queue.pop_front();

    QKeychain::Job* job = nullptr;
    switch (m_running->op) {
    case Op::Read:
        job = new QKeychain::ReadPasswordJob(m_service, this);
        break;
    case Op::Write: {
        auto w = new QKeychain::WritePasswordJob(m_service, this);
        w->setBinaryData(m_running->data);
        job = w;
        break;
    }
    case Op::Delete:
        job = new QKeychain::DeletePasswordJob(m_service, this);
        break;
    }
    // Secrets never go to a plain settings file, whatever the platform offers.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(m_running->key);
    m_job = job;
    connect(job, &QKeychain::Job::finished, this, &KeychainStore::onFinished);
    job->start();
}

void KeychainStore::onFinished(QKeychain::Job* job) {
    if (job != m_job || !m_running)
        return;
    m_job = nullptr;
    // Cleared before the signal, so pendingJobs() in drain() no longer counts this entry.
    Pending done = std::move(*m_running);
    m_running.reset();
    const QKeychain::Error error = job->error();

    // A failed or missing read also fills the outer optional, with an empty inner one, so read()
    // returns at once instead of timing out.
    if (done.op == Op::Read && done.readResult) {
        std::optional<QByteArray> bytes;
        if (error == QKeychain::NoError)
            bytes = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
        *done.readResult = bytes;
    }
    // A missing item is an ordinary answer, not a failure.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        noteFailure(error);

    // The next job starts from the event loop: QtKeychain cannot start one inside this handler.
    if (!m_queue.empty() && !m_startScheduled) {
        m_startScheduled = true;
        QMetaObject::invokeMethod(this, &KeychainStore::startNext, Qt::QueuedConnection);
    }
    emit jobFinished(done.op, done.key, int(error));
}

void KeychainStore::noteFailure(int error) {
    if (m_reportedUnavailable)
        return;
    m_reportedUnavailable = true;
    Q_UNUSED(error);
    logLine(QStringLiteral("keychain unavailable; the session is kept in memory only"));
}

} // namespace tesmor
