#include "store/ChatStore.h"

#include "store/AccountFiles.h"
#include "store/ChatsFile.h"

#include "support/AtomicFile.h"
#include "support/Errors.h"
#include "support/FileWriter.h"
#include "support/Json.h"
#include "support/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace tesmor {

using namespace std::chrono_literals;

namespace {

constexpr auto saveDelay = 600ms;
// A long answer patches its chat many times a second for minutes. Without a bound the save
// would wait for the stream to pause, and a crash meanwhile would lose the question, the answer
// so far and every other edit since.
constexpr auto saveMaxWait = 5s;

bool isPending(const ChatMessage& m) {
    return m.pending.value_or(false);
}

} // namespace

QByteArray encodeChats(const QList<Chat>& chats) {
    return encodeJson(toJson(chats));
}

bool writeChatsFile(const QString& path, const QList<Chat>& chats, QString* error) {
    QByteArray bytes;
    try {
        bytes = encodeChats(chats);
    } catch (const Error& e) {
        *error = e.description();
        return false;
    }
    return writeFileAtomically(path, bytes, error);
}

ChatStore::ChatStore(Clock* clock, QString directory, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_directory(std::move(directory))
    , m_saveDebounce(clock)
    , m_writes(
          this, QStringLiteral("chats"), [](const QList<Chat>& chats) { return encodeChats(chats); },
          [this](const QString& path) {
              return m_owner && path == accountFile(*m_owner, QStringLiteral(".json"));
          },
          [this] { m_unsaved = true; }) {
    m_saveDebounce.setMaxWait(saveMaxWait);
}

ChatStore::~ChatStore() {
    m_saveDebounce.cancel();
}

QString ChatStore::defaultDirectory() {
    return chatsDirectory();
}

QString ChatStore::accountFileName(const QString& account, const QString& suffix) {
    return tesmor::accountFileName(account, suffix);
}

QString ChatStore::accountFile(const QString& directory, const QString& account, const QString& suffix) {
    return tesmor::accountFile(directory, account, suffix);
}

// ---- Reads ----

void ChatStore::setPrivateChat(std::optional<Chat> chat) {
    if (chat == m_privateChat)
        return;
    m_privateChat = std::move(chat);
    emit privateChatChanged();
}

std::optional<Chat> ChatStore::chat(const std::optional<QString>& id) const {
    if (!id)
        return std::nullopt;
    if (m_privateChat && m_privateChat->id == *id)
        return m_privateChat;
    if (const Chat* c = find(*id))
        return *c;
    return std::nullopt;
}

const Chat* ChatStore::find(const QString& id) const {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_chats.at(i);
}

qsizetype ChatStore::indexOf(const QString& id) const {
    const auto it = m_positions.constFind(id);
    return it == m_positions.cend() ? -1 : *it + m_shift;
}

void ChatStore::reindex() {
    m_positions.clear();
    m_positions.reserve(m_chats.size());
    m_shift = 0;
    m_repeatedIds = false;
    for (qsizetype i = 0; i < m_chats.size(); ++i) {
        const QString& id = m_chats.at(i).id;
        if (m_positions.contains(id))
            m_repeatedIds = true; // the first one is the one the store finds
        else
            m_positions.insert(id, i);
    }
}

// The chats in [from, to] changed places among themselves.
void ChatStore::reindex(qsizetype from, qsizetype to) {
    if (m_repeatedIds) {
        reindex();
        return;
    }
    for (qsizetype i = from; i <= to; ++i)
        m_positions.insert(m_chats.at(i).id, i - m_shift);
}

// A chat was inserted at `index`; the ones from there on moved one place down. Whichever side
// is shorter is renumbered: the other follows the common shift. So a chat that goes first or
// last, as pulled chats do, costs no renumbering at all.
void ChatStore::indexInserted(qsizetype index) {
    if (m_repeatedIds) {
        reindex();
        return;
    }
    const qsizetype n = m_chats.size();
    if (index < n / 2) {
        ++m_shift;
        for (qsizetype i = 0; i < index; ++i)
            --m_positions[m_chats.at(i).id];
    } else {
        for (qsizetype i = index + 1; i < n; ++i)
            ++m_positions[m_chats.at(i).id];
    }
    m_positions.insert(m_chats.at(index).id, index - m_shift);
}

// The chat with `id` that stood at `index` went; the ones after it moved up one place.
void ChatStore::indexRemoved(const QString& id, qsizetype index) {
    m_positions.remove(id);
    const qsizetype n = m_chats.size();
    if (index < n / 2) {
        --m_shift;
        for (qsizetype i = 0; i < index; ++i)
            ++m_positions[m_chats.at(i).id];
    } else {
        for (qsizetype i = index; i < n; ++i)
            --m_positions[m_chats.at(i).id];
    }
}

// Removes every stored chat with `id`; how many went.
qsizetype ChatStore::removeStored(const QString& id) {
    const qsizetype at = indexOf(id);
    if (at < 0)
        return 0;
    if (m_repeatedIds) {
        const qsizetype removed = m_chats.removeIf([&](const Chat& c) { return c.id == id; });
        reindex();
        return removed;
    }
    m_chats.removeAt(at);
    indexRemoved(id, at);
    return 1;
}

// Adds a chat not in the list where a stable sort would put it after the others: behind every
// chat of its time or newer.
void ChatStore::insertStored(const Chat& chat) {
    if (!m_ordered || m_repeatedIds) {
        m_chats.append(chat);
        sortChats();
        return;
    }
    const double t = chat.updatedAt;
    const qsizetype at = std::partition_point(m_chats.cbegin(), m_chats.cend(),
                                              [t](const Chat& c) { return c.updatedAt >= t; }) -
                         m_chats.cbegin();
    m_chats.insert(at, chat);
    indexInserted(at);
}

bool ChatStore::isPrivate(const std::optional<QString>& id) const {
    return id && m_privateChat && m_privateChat->id == *id;
}

bool ChatStore::hasPendingMessage(const Chat& chat) {
    return std::any_of(chat.messages.begin(), chat.messages.end(), isPending);
}

// ---- Account and persistence ----

void ChatStore::claim(const std::optional<QString>& account) {
    if (account == m_owner)
        return;
    flush();
    const bool hadChats = !m_chats.isEmpty();
    m_owner = account;
    // The last copy of a large account's chats takes tens of milliseconds to free: the writer
    // frees it, after the write that may still hold it.
    FileWriter::shared().dispose(std::make_shared<const QList<Chat>>(std::exchange(m_chats, {})));
    m_ordered = true;
    m_unsaved = false;
    m_blockedByUnreadableFile = false;
    setPrivateChat(std::nullopt);
    if (m_owner)
        load(*m_owner);
    reindex();
    emit ownerChanged();
    if (hadChats || !m_chats.isEmpty()) {
        emit chatsReset();
        emit chatsChanged();
    }
}

void ChatStore::load(const QString& account) {
    const QString path = accountFile(account, QStringLiteral(".json"));
    // A write of this account's file that failed after the account was left holds its newest
    // chats; they come back as they were, still to be written.
    if (std::optional<QList<Chat>> kept = m_writes.takeFailed(path)) {
        m_chats = std::move(*kept);
        m_unsaved = true;
        return;
    }
    // The account may have been left a moment ago, its last snapshot still on its way.
    FileWriter::shared().waitFor(path);
    if (!QFile::exists(path))
        return;
    ChatsFileReading reading = readChatsFileAt(path);
    if (!reading.chats) {
        keepUnreadableAside(path, reading.error);
        return;
    }
    QList<Chat>& chats = *reading.chats;
    // What the repairs change reaches the file with the next save.
    bool repaired = false;
    for (Chat& chat : chats) {
        const double created = std::floor(chat.createdAt);
        const double updated = std::ceil(chat.updatedAt);
        repaired = repaired || created != chat.createdAt || updated != chat.updatedAt;
        chat.createdAt = created;
        chat.updatedAt = updated;
        for (ChatMessage& m : chat.messages) {
            if (!isPending(m))
                continue;
            // A job still running is resumed by its poll; everything else was cut off by the quit.
            if (m.media && m.media->status == QStringLiteral("pending"))
                continue;
            m.pending = false;
            repaired = true;
            if (m.content.isEmpty() && !m.media)
                m.error = MessageError{std::nullopt, QStringLiteral("Stopped when Tesmor quit.")};
        }
    }
    m_chats = std::move(chats);
    const bool ordered = std::is_sorted(m_chats.cbegin(), m_chats.cend(), [](const Chat& a, const Chat& b) {
        return a.updatedAt > b.updatedAt;
    });
    if (!ordered)
        std::stable_sort(m_chats.begin(), m_chats.end(),
                         [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
    m_unsaved = repaired || !ordered;
}

// A chats file that does not load would be replaced by the next save, which is certain to come
// (at the latest at quit), and every chat only this computer held would be gone. Move it aside
// first, under a name that says what it is, so it can still be recovered by hand.
void ChatStore::keepUnreadableAside(const QString& path, const QString& why) {
    if (const auto aside = tesmor::keepUnreadableAside(path, m_clock->nowMs())) {
        logLine(QStringLiteral("chats file could not be read (") + why + QStringLiteral("); kept as ") +
                *aside);
        return;
    }
    m_blockedByUnreadableFile = true;
    logLine(QStringLiteral("chats file could not be read (") + why +
            QStringLiteral(") and could not be kept aside; chats of this account will not be saved"));
}

void ChatStore::waitForWrites() {
    FileWriter::shared().waitForIdle();
}

bool ChatStore::isWriting() const {
    return m_writes.isBusy();
}

void ChatStore::flush() {
    m_saveDebounce.cancel();
    writeOut();
}

void ChatStore::scheduleSave() {
    m_unsaved = true;
    QPointer<ChatStore> self(this);
    m_saveDebounce.schedule(saveDelay, [self] {
        if (self)
            self->writeOut();
    });
}

// Hands the list to the writer when it changed since the last save, and with it every file of
// an earlier account whose write failed.
void ChatStore::writeOut() {
    m_writes.writeFailedAgain();
    if (!m_owner || !m_unsaved)
        return;
    if (m_blockedByUnreadableFile) {
        logLine(QStringLiteral("could not save chats: the unreadable chats file is still in place"));
        return;
    }
    m_unsaved = false;
    m_writes.write(accountFile(*m_owner, QStringLiteral(".json")), m_chats);
}

// ---- Edits made for the user ----

void ChatStore::stamp(Chat& chat) const {
    chat.updatedAt = std::max(m_clock->nowMs(), chat.updatedAt + 1);
}

void ChatStore::sortChats() {
    std::stable_sort(m_chats.begin(), m_chats.end(),
                     [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
    m_ordered = true;
    reindex();
}

void ChatStore::place(qsizetype index) {
    if (!m_ordered || m_repeatedIds) {
        sortChats();
        return;
    }
    // The others are newest first. A stable sort puts the chat after every other one that is
    // newer, and among those of its own time after the ones that stood before it.
    const double t = m_chats.at(index).updatedAt;
    const qsizetype others = m_chats.size() - 1;
    const auto at = [&](qsizetype p) { return m_chats.at(p < index ? p : p + 1).updatedAt; };
    qsizetype lo = 0, hi = others; // the first position p where the chat goes before the other at p
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        const double other = at(mid);
        if (other < t || (other == t && mid >= index))
            hi = mid;
        else
            lo = mid + 1;
    }
    const qsizetype target = lo;
    if (target == index)
        return;
    auto first = m_chats.begin();
    if (target < index)
        std::rotate(first + target, first + index, first + index + 1);
    else
        std::rotate(first + index, first + index + 1, first + target + 1);
    reindex(std::min(index, target), std::max(index, target));
}

void ChatStore::noteEdited(qsizetype index) {
    const double t = m_chats.at(index).updatedAt;
    if ((index > 0 && m_chats.at(index - 1).updatedAt < t) ||
        (index + 1 < m_chats.size() && t < m_chats.at(index + 1).updatedAt))
        m_ordered = false;
    // An edit may even change the id.
    if (m_repeatedIds || indexOf(m_chats.at(index).id) != index)
        reindex();
}

QString ChatStore::titleFrom(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("New chat");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int graphemes = 0;
    qsizetype end = 0;
    while (graphemes < 48) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++graphemes;
    }
    return trimmed.left(end);
}

QString ChatStore::create(const QString& title) {
    Chat chat;
    chat.id = IDs::make();
    chat.title = titleFrom(title);
    chat.createdAt = m_clock->nowMs();
    chat.updatedAt = m_clock->nowMs();
    m_chats.prepend(chat);
    // First whatever its time: the list is newest first only when it is the newest.
    if (m_chats.size() > 1 && chat.updatedAt < m_chats.at(1).updatedAt)
        m_ordered = false;
    indexInserted(0);
    emit chatAdded(chat.id);
    emit chatsChanged();
    scheduleSave();
    return chat.id;
}

void ChatStore::update(const QString& id, bool touch, const Edit& edit) {
    if (isPrivate(id)) {
        edit(*m_privateChat);
        if (touch)
            stamp(*m_privateChat);
        emit privateChatChanged();
        return;
    }
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Chat& chat = m_chats[i];
    edit(chat);
    if (touch)
        stamp(chat);
    if (touch && i != 0)
        place(i);
    else
        noteEdited(i);
    emit chatChanged(id);
    emit chatsChanged();
    scheduleSave();
    if (onChange)
        onChange();
}

void ChatStore::updateMessage(const QString& chatId, const QString& messageId, bool touch,
                              const MessageEdit& edit) {
    update(chatId, touch, [&](Chat& chat) {
        for (ChatMessage& m : chat.messages) {
            if (m.id == messageId) {
                edit(m);
                return;
            }
        }
    });
}

void ChatStore::rename(const QString& id, const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    if (const auto existing = chat(id); existing && existing->title == trimmed)
        return;
    update(id, true, [&](Chat& chat) { chat.title = trimmed; });
}

void ChatStore::remove(const QString& id) {
    if (isPrivate(id)) {
        setPrivateChat(std::nullopt);
        return;
    }
    if (removeStored(id) > 0) {
        emit chatRemoved(id);
        emit chatsChanged();
    }
    scheduleSave();
    if (onRemove)
        onRemove(QStringList{id});
}

void ChatStore::removeAll() {
    QStringList ids;
    for (const Chat& c : m_chats)
        ids.append(c.id);
    const bool had = !m_chats.isEmpty();
    m_chats.clear();
    m_ordered = true;
    reindex();
    for (const QString& id : std::as_const(ids))
        emit chatRemoved(id);
    if (had)
        emit chatsChanged();
    scheduleSave();
    if (onRemove)
        onRemove(ids);
}

void ChatStore::stopPending() {
    setPrivateChat(std::nullopt);
    QStringList stopped;
    for (Chat& chat : m_chats) {
        for (ChatMessage& m : chat.messages) {
            if (!isPending(m))
                continue;
            m.pending = false;
            if (m.content.isEmpty() && !m.media)
                m.error = MessageError{QStringLiteral("STOPPED"),
                                       QStringLiteral("Stopped before an answer came back.")};
            if (stopped.isEmpty() || stopped.last() != chat.id)
                stopped.append(chat.id);
        }
    }
    if (!stopped.isEmpty()) {
        for (const QString& id : std::as_const(stopped))
            emit chatChanged(id);
        emit chatsChanged();
        scheduleSave();
    }
}

// ---- Quiet edits ----

void ChatStore::upsertQuiet(const Chat& chat) {
    const qsizetype i = indexOf(chat.id);
    const bool added = i < 0;
    if (added) {
        insertStored(chat);
    } else {
        m_chats[i] = chat;
        place(i);
    }
    if (added)
        emit chatAdded(chat.id);
    else
        emit chatChanged(chat.id);
    emit chatsChanged();
    scheduleSave();
}

void ChatStore::removeQuiet(const QString& id) {
    if (removeStored(id) == 0)
        return;
    emit chatRemoved(id);
    emit chatsChanged();
    scheduleSave();
}

void ChatStore::updateQuiet(const QString& id, const Edit& edit) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    edit(m_chats[i]);
    noteEdited(i);
    emit chatChanged(id);
    emit chatsChanged();
    scheduleSave();
}

} // namespace tesmor
