#pragma once

#include "api/Models.h"
#include "api/TesmorAPI.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Debounce.h"
#include "support/Generation.h"
#include "support/SingleFlight.h"
#include "support/SnapshotWrites.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

namespace tesmor {

class ChatStore;
struct ChatPutOutcome; // api/Wire.h
struct WireChat;       // api/Wire.h

// Keeps the account's chats in the chat store and the service's chat history in step, in both
// directions, in passes that never overlap. Passes are asked for by edits and deletions (after
// 1.5 s), at account alignment and activation (at once), and by a pull loop every 30 s while
// the application is active. Between passes the engine keeps a small per-account state file
// beside the chats file.
//
// Local chats are changed only through the store's quiet edits, so nothing written here asks
// for another push. Main thread only.
class ChatSync : public QObject {
    Q_OBJECT
public:
    // The per-account sync state; each map goes from a chat id to a time in ms.
    struct State {
        QHash<QString, double> confirmed; // updatedAt of the version the service is known to hold
        QHash<QString, double> deletes;   // removed here, not yet accepted by the service
        // Chats known deleted at the service, with the deletion's time: deletions it accepted and
        // deletions its index reported. Kept 30 days, so that an older copy never comes back.
        // Stored under "sentDeletes", the name earlier files use.
        QHash<QString, double> deletionMarkers;
        // Chats put without a file that could not go up for a passing reason, with the version
        // the service holds without it. Such a version is never confirmed, so the next pass puts
        // it again and retries the upload; otherwise the index would confirm it and the file
        // would wait for the next edit.
        // Written only when not empty, under "retryUploads"; older files simply lack it.
        QHash<QString, double> retryUploads;
        // When each such file may be tried again. A file whose upload failed for a passing reason
        // waits 30 s before its next try, then twice as long after each failure, up to 30 minutes;
        // the wait ends when the chat changes. By chat id; written only when not empty, under
        // "uploadBackoff".
        struct FileRetry {
            double notBefore = 0; // wall time, ms since 1970
            double delayMs = 0;   // the wait that ends then
            bool operator==(const FileRetry&) const = default;
        };
        struct ChatFileRetries {
            double version = 0; // the chat's updatedAt when its files failed
            QHash<QString, FileRetry>
                files; // by file: "<message id>/<attachment position>" or "<message id>/media"
            bool operator==(const ChatFileRetries&) const = default;
        };
        QHash<QString, ChatFileRetries> uploadBackoff;

        QJsonObject toJson() const;
        static std::optional<State> fromJson(const QJsonValue& value);
        bool operator==(const State&) const = default;
    };

    explicit ChatSync(ChatStore* store, Clock* clock = Clock::system(), QObject* parent = nullptr);
    ~ChatSync() override;

    // Installed once by the application model, before the first claim.
    std::optional<TesmorAPI> api;
    std::function<void()> onPulled;
    std::function<void(const QByteArray& bytes, const QString& mediaType, const QString& fileId)> onUploaded;

    // Switches to `account` (none when signed out): the previous state is written, the running
    // pass is stopped at its next step, and the new account's state is loaded.
    void claim(const std::optional<QString>& account);
    // Asks for a pass after `after`. A newer request replaces a waiting one; a pass already
    // running is never cut short by it, it runs once more instead.
    void syncSoon(Milliseconds after);
    // Chats the user removed; they are deleted at the service by a later pass.
    void recordDeletes(const QStringList& ids);
    // Whether the application is active; the pull loop makes requests only then.
    void setActive(bool active) { m_active = active; }
    bool isActive() const { return m_active; }

    const std::optional<QString>& owner() const { return m_owner; }
    const State& state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    bool isRunning() const { return m_flight.isRunning(); }
    QString accountFile(const QString& account) const;

    // The single-flight pass loop: runs a pass now, or once more after the running one.
    QCoro::Task<> sync();

    // Uploads the inline files of `chat` that have no file id, writes the new ids back into the
    // store (quietly) and returns the chat carrying them. Never fails.
    QCoro::Task<Chat> withFileIds(Chat chat, TesmorAPI client);
    // Checks, decodes and uploads one data URL; the new file id, or none. Never fails.
    QCoro::Task<std::optional<QString>> upload(QString dataUrl, TesmorAPI client);
    static const QSet<QString>& uploadTypes();

    // The wait before the next try of a file whose upload failed, after a wait of `previousMs`
    // (0: it never failed before).
    static double nextUploadDelayMs(double previousMs);

    // A pulled copy that replaces `local`: the files that exist only here (attachments the
    // pulled message lacks whose bytes are here, an inline image the pulled copy has no content
    // for) are kept for the messages both sides have.
    static Chat keepLocalOnlyFiles(Chat pulled, const std::optional<Chat>& local);

private:
    enum class UploadFailure { None, Refused, Transient };
    struct Upload {
        std::optional<QString> fileId;
        UploadFailure failure = UploadFailure::None;
    };
    struct Uploaded {
        Chat chat;
        bool transientFailure = false; // some file could not be uploaded for a reason that passes
        bool gotFileIds = false;       // some file went up
        QStringList failed;            // the files that failed for a passing reason
        QStringList uploaded;          // the files that went up
    };
    // What one pass works with: the account it runs for, its client and its cancellation.
    struct Pass {
        Generation::Stamp account;
        TesmorAPI client;
        CancellationToken token;
        // The account check, made after every request; a current stamp also means the engine
        // is alive.
        bool holds() const { return account.isCurrent(); }
    };

    static QCoro::Task<> pullLoop(QPointer<ChatSync> self, Clock* clock, CancellationToken token);
    static QCoro::Task<> runPass(QPointer<ChatSync> self);

    // One pass and its steps, in order. A step returns false when the pass ends with it.
    QCoro::Task<> syncOnce(Pass pass);
    QCoro::Task<bool> pullIndex(QList<ChatListEntry> rows, Pass pass);
    // `fetched`: the copy of the row asked for ahead, when it was.
    QCoro::Task<bool> pullRow(ChatListEntry row, Pass pass,
                              std::optional<QCoro::Task<std::optional<WireChat>>> fetched = std::nullopt);
    bool wouldFetch(const ChatListEntry& row) const;
    static QCoro::Task<std::optional<WireChat>> fetchAhead(TesmorAPI client, QString id,
                                                           CancellationToken token);
    bool noteDeletedAtService(const QString& id, double u, const std::optional<Chat>& local);
    QCoro::Task<bool> fetchRow(QString id, Pass pass,
                               std::optional<QCoro::Task<std::optional<WireChat>>> early);
    bool isStorable(const WireChat& copy, const QString& id);
    void refuse(const QString& id, const QString& why);
    void adopt(const WireChat& copy, const std::optional<Chat>& local);
    QCoro::Task<bool> sendDeletions(Pass pass);
    void pruneMarkers();
    QCoro::Task<> pushChats(Pass pass);
    QCoro::Task<bool> pushChat(QString id, Pass pass);
    void stampFileOnlyPut(Uploaded& prepared);
    void applyPutOutcome(const Uploaded& prepared, const ChatPutOutcome& outcome);

    // `waiting`: files that are not tried now (their wait has not ended); they count as
    // failed for a passing reason.
    QCoro::Task<Uploaded> uploadFiles(Chat chat, TesmorAPI client, CancellationToken token,
                                      std::optional<Generation::Stamp> account, QSet<QString> waiting);
    // The files of `chat` still waiting for their next try, after a change of the chat ended
    // every wait; and whether some file of it could be tried now.
    QSet<QString> filesWaiting(const Chat& chat, bool* anyDue);
    void noteUploads(const Chat& chat, const Uploaded& result);
    void forgetUploadRetries(const QString& id);
    QCoro::Task<Upload> uploadOne(QString dataUrl, TesmorAPI client, CancellationToken token);

    void startTimer();
    // `always`: also when nothing changed (the account being left is written whatever it holds).
    void save(bool always = false);
    std::optional<Chat> storedChat(const QString& id);

    ChatStore* m_store;
    Clock* m_clock;
    std::optional<QString> m_owner;
    State m_state;
    bool m_enabled = true;
    bool m_active = true;
    Debouncer m_push; // the waiting delay of syncSoon
    SingleFlight m_flight{QStringLiteral("history sync failed")};
    // Bumped by every claim of another account; a pass writes only while its stamp is current.
    Generation m_account;
    CancellationToken m_loopToken; // the pull loop
    CancellationToken m_passToken; // requests of passes for the current account
    // Chats whose copies were refused, each logged once per account.
    QSet<QString> m_refused;
    // The state as last handed to the writer, for the owner's file: a pass that changed nothing
    // writes nothing. Invalid after a failed write, so that the next save writes again.
    State m_savedState;
    bool m_savedValid = false;
    SnapshotWrites<State> m_writes;
};

} // namespace tesmor
