#pragma once

#include "api/TesmorAPI.h"
#include "store/FolderDocument.h"
#include "support/Clock.h"
#include "support/Debounce.h"
#include "support/Generation.h"
#include "support/SingleFlight.h"
#include "support/SnapshotWrites.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace tesmor {

struct FolderSyncReply;

// The folder tree of the signed-in account: the document, the sidebar's index of filed chats,
// the per-account folder file (written 0.6 s after the last change) and the sync with the
// service (0.8 s after each edit; single-flight, retried with back-off). Main thread only.
class FolderStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(tesmor::FolderDocument document READ document NOTIFY documentChanged)
    Q_PROPERTY(QString owner READ ownerText NOTIFY ownerChanged)
    Q_PROPERTY(QHash<QString, QString> filed READ filed NOTIFY filedChanged)
    Q_PROPERTY(bool syncAvailable READ syncAvailable NOTIFY syncAvailableChanged)

public:
    static constexpr int folderLimit = 200;
    static constexpr Milliseconds saveDelay{600};
    static constexpr Milliseconds syncDelay{800};
    static constexpr int maxRetries = 6;
    // The service's clock is followed only when it is further off than this.
    static constexpr double skewThresholdMs = 5000;

    // `directory` holds the account files (the chats directory unless a test gives another).
    explicit FolderStore(Clock* clock = Clock::system(), QString directory = QString(),
                         QObject* parent = nullptr);
    ~FolderStore() override;

    // Installed once by the application model. Without `api` no sync runs. `refreshToken`
    // returns a fresh access token (throws AuthError signedOut when none can be had).
    // `onNotice` shows a text to the user.
    std::optional<TesmorAPI> api;
    std::function<QCoro::Task<QString>()> refreshToken;
    std::function<void(const QString&)> onNotice;
    // The retry delay's random factor, in 0.5 to 1.5. Tests fix it.
    std::function<double()> randomFactor;

    const FolderDocument& document() const { return m_document; }
    const std::optional<QString>& owner() const { return m_owner; }
    QString ownerText() const { return m_owner.value_or(QString()); }
    // Chat id -> id of the folder it is filed in (only folders that exist).
    const QHash<QString, QString>& filed() const { return m_filed; }
    bool syncAvailable() const { return m_syncAvailable; }

    // The edits of the sidebar and the folder dialogs.
    std::optional<QString> create(const QString& name);
    void rename(const QString& folderId, const QString& name);
    void deleteFolder(const QString& folderId);
    // Files the chats into the folder, or takes them out of their folders when `folderId` is
    // none or names no folder. Returns whether anything changed.
    bool assign(const QStringList& chatIds, const std::optional<QString>& folderId);
    // Takes removed chats out of their folders.
    void unfile(const QStringList& chatIds);
    std::optional<Folder> folder(const std::optional<QString>& folderId) const;

    // Hands the document to the writer thread now, when it changed since the last save; returns
    // at once.
    void flush();
    // Makes the store hold `owner`'s folders: writes the previous account's file, drops all
    // of its delayed work, and loads the new account's file. The same owner only lifts a stop
    // after an authorization failure.
    void claim(const std::optional<QString>& owner);

    // Asks for a sync pass after `after`.
    void syncSoon(Milliseconds after);

    // The folder file of an account (the chats file's name with ".folders.json").
    QString accountFile(const QString& account) const;
    const QString& directory() const { return m_directory; }

    // Sync state, for diagnostics and tests.
    double skew() const { return m_skew; }
    int failures() const { return m_failures; }
    bool authStopped() const { return m_authStopped; }
    bool isSyncing() const { return m_flight.isRunning(); }
    bool retryPending() const { return m_retry.isPending(); }

signals:
    void documentChanged();
    void ownerChanged();
    void filedChanged();
    void syncAvailableChanged();

private:
    double stamp() const;
    double editStamp(double previous) const;
    void setDocument(FolderDocument document);
    void setSyncAvailable(bool available);
    // Re-derives `filed` from the document; true when it changed.
    bool reindex();
    void scheduleSave();
    void afterEdit(FolderDocument document);

    // Sync engine.
    void start();
    void scheduleRetry();
    void absorb(const FolderDocument& remote);
    void applyClock(const FolderSyncReply& reply);
    bool handleReply(const FolderSyncReply& reply, bool repeated);
    static bool handleThrown(QPointer<FolderStore> self, Generation::Stamp account, CancellationToken token,
                             std::exception_ptr error);
    static QCoro::Task<> runPass(QPointer<FolderStore> self);
    static QCoro::Task<bool> exchange(QPointer<FolderStore> self, Generation::Stamp account,
                                      CancellationToken token);

    Clock* m_clock;
    QString m_directory;
    FolderDocument m_document;
    // The document as last handed to the writer for the owner's file (nothing written while it
    // is the same); invalid after a failed write, so that the next save writes again.
    FolderDocument m_savedDocument;
    bool m_savedValid = false;
    std::optional<QString> m_owner;
    QHash<QString, QString> m_filed;
    bool m_syncAvailable = true;

    Debouncer m_save;
    Debouncer m_debounce;
    Debouncer m_retry;
    SingleFlight m_flight{QStringLiteral("folder sync failed")};
    CancellationToken m_passToken;
    int m_failures = 0;
    // Bumped by every claim of another account: work begun for the previous one writes nothing.
    Generation m_account;
    bool m_authStopped = false;
    std::optional<QString> m_shownLimit;
    double m_skew = 0;
    SnapshotWrites<FolderDocument> m_writes;
};

} // namespace tesmor
