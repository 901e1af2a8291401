#pragma once

#include "support/FileWriter.h"
#include "support/Log.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tesmor {

// The saves of one store through the writer thread: each snapshot of a file is handed over as
// it stands, and a write that fails is logged and made good later. When the file still belongs
// to the store's account, the store only hears of it (its next save writes again); when the
// account was left meanwhile, the snapshot is kept here, to be handed over again with the next
// save, or taken back should the account return first. Nothing is dropped unwritten.
//
// Main thread; a member of `owner`, which is the writer's context for the failure reports.
template <typename T> class SnapshotWrites {
public:
    using Encode = std::function<QByteArray(const T&)>;

    // `what` names the file in the log ("chats", say); `isCurrent` tells whether a path is the
    // store's own file now; `onCurrentFailed` runs when a write of it failed.
    SnapshotWrites(QObject* owner, QString what, Encode encode, std::function<bool(const QString&)> isCurrent,
                   std::function<void()> onCurrentFailed)
        : m_owner(owner)
        , m_what(std::move(what))
        , m_encode(std::move(encode))
        , m_isCurrent(std::move(isCurrent))
        , m_onCurrentFailed(std::move(onCurrentFailed)) {}

    // The files of a store that goes are on disk before it is gone.
    ~SnapshotWrites() {
        for (auto it = m_lastSeq.cbegin(); it != m_lastSeq.cend(); ++it)
            FileWriter::shared().waitFor(it.key());
    }
    SnapshotWrites(const SnapshotWrites&) = delete;
    SnapshotWrites& operator=(const SnapshotWrites&) = delete;

    // The snapshot is implicitly shared: handing it over costs a reference count, and changes
    // made meanwhile detach the store's copy, never the one being written.
    void write(const QString& path, const T& snapshot) {
        const quint64 seq = ++m_saveSeq;
        m_lastSeq.insert(path, seq);
        const Encode encode = m_encode;
        FileWriter::shared().write(
            path, [encode, snapshot] { return encode(snapshot); }, m_owner,
            [this, path, seq, snapshot](const QString& error) {
                logLine(QStringLiteral("could not save ") + m_what + QStringLiteral(": ") + error);
                if (m_lastSeq.value(path) != seq)
                    return; // a newer snapshot of the file is on its way
                if (m_isCurrent(path))
                    m_onCurrentFailed();
                else
                    m_failed.insert(path, snapshot);
            });
    }

    // Hands over again every kept snapshot of a file whose write failed.
    void writeFailedAgain() {
        const QHash<QString, T> failed = std::exchange(m_failed, {});
        for (auto it = failed.cbegin(); it != failed.cend(); ++it)
            write(it.key(), it.value());
    }

    // The kept snapshot of `path`, taken back (an account that returns before its file could
    // be written).
    std::optional<T> takeFailed(const QString& path) {
        if (!m_failed.contains(path))
            return std::nullopt;
        return m_failed.take(path);
    }

    // True while a write of one of the store's files waits or runs.
    bool isBusy() const {
        for (auto it = m_lastSeq.cbegin(); it != m_lastSeq.cend(); ++it)
            if (FileWriter::shared().isBusy(it.key()))
                return true;
        return false;
    }

private:
    QObject* m_owner;
    QString m_what;
    Encode m_encode;
    std::function<bool(const QString&)> m_isCurrent;
    std::function<void()> m_onCurrentFailed;
    quint64 m_saveSeq = 0;
    QHash<QString, quint64> m_lastSeq; // the newest snapshot handed over, by file
    QHash<QString, T> m_failed;        // files of accounts no longer held, still to write
};

} // namespace tesmor
