#include "store/ChatStore.h"

#include "store/AccountFiles.h"

#include "support/AtomicFile.h"
#include "support/Errors.h"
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

bool writeChatsFile(const QString& path, const QList<Chat>& chats, QString* error) {
    QByteArray bytes;
    try {
        bytes = encodeJson(toJson(chats));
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
    , m_saveDebounce(clock) {
    m_saveDebounce.setMaxWait(saveMaxWait);
    // One writer, so saves land in the order they were made.
    m_writer.setMaxThreadCount(1);
    m_writer.setExpiryTimeout(-1);
}

ChatStore::~ChatStore() {
    m_saveDebounce.cancel();
    waitForWrites();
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
    for (const Chat& c : m_chats)
        if (c.id == *id)
            return c;
    return std::nullopt;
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
    m_chats.clear();
    m_blockedByUnreadableFile = false;
    setPrivateChat(std::nullopt);
    if (m_owner)
        load(*m_owner);
    emit ownerChanged();
    if (hadChats || !m_chats.isEmpty()) {
        emit chatsReset();
        emit chatsChanged();
    }
}

void ChatStore::load(const QString& account) {
    const QString path = accountFile(account, QStringLiteral(".json"));
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        keepUnreadableAside(path, file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        keepUnreadableAside(path, parseError.errorString());
        return;
    }
    auto chats = chatsFromJson(doc.array());
    if (!doc.isArray() || !chats) {
        keepUnreadableAside(path, QStringLiteral("not a list of chats"));
        return;
    }
    for (Chat& chat : *chats) {
        chat.createdAt = std::floor(chat.createdAt);
        chat.updatedAt = std::ceil(chat.updatedAt);
        for (ChatMessage& m : chat.messages) {
            if (!isPending(m))
                continue;
            // A job still running is resumed by its poll; everything else was cut off by the quit.
            if (m.media && m.media->status == QStringLiteral("pending"))
                continue;
            m.pending = false;
            if (m.content.isEmpty() && !m.media)
                m.error = MessageError{std::nullopt, QStringLiteral("Stopped when Tesmor quit.")};
        }
    }
    m_chats = std::move(*chats);
    sortChats();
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

bool ChatStore::savesAllowed() const {
    return m_owner && !m_blockedByUnreadableFile;
}

void ChatStore::waitForWrites() {
    m_writer.waitForDone();
}

void ChatStore::flush() {
    m_saveDebounce.cancel();
    waitForWrites();
    if (!m_owner)
        return;
    if (m_blockedByUnreadableFile) {
        logLine(QStringLiteral("could not save chats: the unreadable chats file is still in place"));
        return;
    }
    QString error;
    if (!QDir().mkpath(m_directory)) {
        logLine(QStringLiteral("could not save chats: could not create the folder"));
        return;
    }
    if (!writeChatsFile(accountFile(*m_owner, QStringLiteral(".json")), m_chats, &error))
        logLine(QStringLiteral("could not save chats: ") + error);
}

void ChatStore::scheduleSave() {
    QPointer<ChatStore> self(this);
    m_saveDebounce.schedule(saveDelay, [self] {
        if (!self || !self->savesAllowed())
            return;
        // The list is implicitly shared: the snapshot costs a reference count here, and edits
        // made meanwhile detach the store's copy, never the one being written.
        const QString directory = self->m_directory;
        const QString path = self->accountFile(*self->m_owner, QStringLiteral(".json"));
        const QList<Chat> snapshot = self->m_chats;
        const auto inFlight = self->m_writesInFlight;
        ++*inFlight;
        self->m_writer.start([directory, path, snapshot, inFlight] {
            QString error;
            if (!QDir().mkpath(directory))
                logLine(QStringLiteral("could not save chats: could not create the folder"));
            else if (!writeChatsFile(path, snapshot, &error))
                logLine(QStringLiteral("could not save chats: ") + error);
            --*inFlight;
        });
    });
}

// ---- Edits made for the user ----

void ChatStore::stamp(Chat& chat) const {
    chat.updatedAt = std::max(m_clock->nowMs(), chat.updatedAt + 1);
}

void ChatStore::sortChats() {
    std::stable_sort(m_chats.begin(), m_chats.end(),
                     [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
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
    const auto it = std::find_if(m_chats.begin(), m_chats.end(), [&](const Chat& c) { return c.id == id; });
    if (it == m_chats.end())
        return;
    edit(*it);
    if (touch) {
        stamp(*it);
        if (it != m_chats.begin())
            sortChats();
    }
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
    const auto removed = m_chats.removeIf([&](const Chat& c) { return c.id == id; });
    if (removed > 0) {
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
    const auto it =
        std::find_if(m_chats.begin(), m_chats.end(), [&](const Chat& c) { return c.id == chat.id; });
    const bool added = it == m_chats.end();
    if (added)
        m_chats.append(chat);
    else
        *it = chat;
    sortChats();
    if (added)
        emit chatAdded(chat.id);
    else
        emit chatChanged(chat.id);
    emit chatsChanged();
    scheduleSave();
}

void ChatStore::removeQuiet(const QString& id) {
    if (m_chats.removeIf([&](const Chat& c) { return c.id == id; }) == 0)
        return;
    emit chatRemoved(id);
    emit chatsChanged();
    scheduleSave();
}

void ChatStore::updateQuiet(const QString& id, const Edit& edit) {
    const auto it = std::find_if(m_chats.begin(), m_chats.end(), [&](const Chat& c) { return c.id == id; });
    if (it == m_chats.end())
        return;
    edit(*it);
    emit chatChanged(id);
    emit chatsChanged();
    scheduleSave();
}

} // namespace tesmor
