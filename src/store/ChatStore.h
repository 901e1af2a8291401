#pragma once

#include "api/Models.h"
#include "support/Clock.h"
#include "support/Debounce.h"
#include "support/SnapshotWrites.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace tesmor {

// The chats of the signed-in account, newest first, and the one private chat. Every change of a
// chat goes through here. The stored chats are written to one JSON file per account 0.6 s after
// the last change; the private chat lives in memory only and is never reported to a hook.
//
// Main thread only. Every save hands a snapshot of the list to the writer thread (FileWriter),
// which encodes and writes it, so a large account never stalls the window; flush() returns once
// the snapshot is taken. Nothing is written while nothing changed since the last save. A write
// that fails is logged and tried again with the next change (or the next flush); the snapshot
// of an account no longer held is kept for that until it is written.
class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tesmor::Chat> chats READ chats NOTIFY chatsChanged)
    Q_PROPERTY(std::optional<QString> owner READ owner NOTIFY ownerChanged)
    Q_PROPERTY(std::optional<tesmor::Chat> privateChat READ privateChat WRITE setPrivateChat NOTIFY
                   privateChatChanged)

public:
    using Edit = std::function<void(Chat&)>;
    using MessageEdit = std::function<void(ChatMessage&)>;

    // `directory` is the chats directory; tests give a temporary one.
    explicit ChatStore(Clock* clock = Clock::system(), QString directory = defaultDirectory(),
                       QObject* parent = nullptr);
    ~ChatStore() override;

    // ~/.local/share/Tesmor/Chats on Linux. Reading does not create it; every save does.
    static QString defaultDirectory();
    QString directory() const { return m_directory; }

    // The file of `account` in `directory`: the account id with every character outside the
    // letters, marks and numbers percent-encoded as UTF-8 (upper-case hex), then `suffix`. An id
    // that cannot be encoded (broken UTF-16) is named "account".
    static QString accountFileName(const QString& account, const QString& suffix);
    static QString accountFile(const QString& directory, const QString& account, const QString& suffix);
    QString accountFile(const QString& account, const QString& suffix) const {
        return accountFile(m_directory, account, suffix);
    }

    // Reads.
    const QList<Chat>& chats() const { return m_chats; }
    const std::optional<QString>& owner() const { return m_owner; }
    const std::optional<Chat>& privateChat() const { return m_privateChat; }
    void setPrivateChat(std::optional<Chat> chat);
    std::optional<Chat> chat(const std::optional<QString>& id) const;
    // The first stored chat with `id` (never the private chat), without a copy; valid until the
    // next change of the list.
    const Chat* find(const QString& id) const;
    bool isPrivate(const std::optional<QString>& id) const;

    // Account and persistence.
    void claim(const std::optional<QString>& account);
    // Hands what changed since the last save to the writer now; returns at once.
    void flush();
    // True when the list holds changes not yet handed to the writer (or whose write failed).
    bool hasUnsavedChanges() const { return m_unsaved; }

    // Edits made for the user.
    QString create(const QString& title);
    void update(const QString& id, bool touch, const Edit& edit);
    void updateMessage(const QString& chatId, const QString& messageId, bool touch, const MessageEdit& edit);
    void rename(const QString& id, const QString& title);
    void remove(const QString& id);
    void removeAll();
    void stopPending();

    // Quiet edits for the sync engine and the inline upload: no stamp, no hook.
    void upsertQuiet(const Chat& chat);
    void removeQuiet(const QString& id);
    void updateQuiet(const QString& id, const Edit& edit);

    // Hooks, installed once by the application model.
    std::function<void(const QStringList&)> onRemove;
    std::function<void()> onChange;

    // True while a debounced save waits.
    bool isSavePending() const { return m_saveDebounce.isPending(); }
    // Blocks until the writer thread has finished what it was given.
    void waitForWrites();
    // True while the writer thread has a save of this store to finish.
    bool isWriting() const;

    static bool hasPendingMessage(const Chat& chat);
    // The title rule of create(): trimmed, "New chat" when empty, at most 48 graphemes.
    static QString titleFrom(const QString& text);

signals:
    // The whole list: after every change of the stored chats.
    void chatsChanged();
    // Which stored chat a change concerned, emitted after the list has taken the change and
    // before chatsChanged, so that a view can update one row instead of rebuilding the list
    // (a streamed answer changes its chat about 30 times a second). A changed chat may have
    // moved in the list. A claim replaces the whole list and says so with chatsReset instead.
    void chatAdded(const QString& id);
    void chatChanged(const QString& id);
    void chatRemoved(const QString& id);
    void chatsReset();
    void ownerChanged();
    void privateChatChanged();

private:
    void scheduleSave();
    void writeOut();
    void stamp(Chat& chat) const;
    void sortChats();
    // Moves the chat at `index` to where a stable sort of the list would put it. The order of
    // the other chats is known, so this costs the distance moved, not a sort.
    void place(qsizetype index);
    // The order after an in-place edit of the chat at `index`: still newest first or not.
    void noteEdited(qsizetype index);
    void insertStored(const Chat& chat);
    qsizetype removeStored(const QString& id);
    void indexInserted(qsizetype index);
    void indexRemoved(const QString& id, qsizetype index);
    qsizetype indexOf(const QString& id) const;
    void reindex();
    void reindex(qsizetype from, qsizetype to);
    void load(const QString& account);
    void keepUnreadableAside(const QString& path, const QString& why);

    Clock* m_clock;
    QString m_directory;
    QList<Chat> m_chats;
    std::optional<QString> m_owner;
    std::optional<Chat> m_privateChat;
    Debouncer m_saveDebounce;
    // Position of the first chat with each id, kept up to date by every change of the list.
    // While the list holds an id twice (only a file can bring that), it is rebuilt instead.
    // A position is its entry plus m_shift, so that a chat added or removed at the top moves
    // every other one without renumbering them.
    QHash<QString, qsizetype> m_positions;
    qsizetype m_shift = 0;
    bool m_repeatedIds = false;
    // The list is known to be newest first; false after an edit or a new chat broke the order,
    // until the next sort.
    bool m_ordered = true;
    bool m_unsaved = false;
    SnapshotWrites<QList<Chat>> m_writes;
    // Set when the account's unreadable chats file could not be kept aside: writing would
    // destroy the only copy of whatever it holds.
    bool m_blockedByUnreadableFile = false;
};

// Encodes `chats` and writes them atomically to `path`; false with `error` set on failure.
bool writeChatsFile(const QString& path, const QList<Chat>& chats, QString* error);
// The bytes of the chats file holding `chats`; throws EncodingError.
QByteArray encodeChats(const QList<Chat>& chats);

} // namespace tesmor
