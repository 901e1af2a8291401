#pragma once

// Two-device test rig for the chat sync: each device has its own chats folder, clock, store and
// sync engine, wired as the application model wires them, against one development service.

#include "api/TesmorAPI.h"
#include "api/Wire.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/FilesModule.h"
#include "devservice/HistoryModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "support/FileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace chatsynctest {

using namespace tesmor;
using namespace std::chrono_literals;

inline QStringList& log() {
    static QStringList lines;
    return lines;
}
inline void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    log().append(text);
}

// A token provider must not be a capturing coroutine lambda: the lambda captures, the
// coroutine it calls takes the token by value.
inline QCoro::Task<QString> giveToken(QString token) {
    co_return token;
}

inline TesmorAPI clientFor(DevService& service, const QString& account) {
    const QString token = service.issueAccessToken(account);
    TesmorAPI api;
    api.token = [token] { return giveToken(token); };
    api.base = service.baseURL();
    return api;
}

inline ChatMessage msg(const QString& id, const QString& role, const QString& content) {
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

struct Device {
    QTemporaryDir dir;
    ManualClock clock;
    ChatStore store;
    ChatSync sync;
    DevService& service;
    int pulled = 0;
    QList<QString> uploadedIds;

    Device(DevService& svc, const QString& account, double wallStartMs = 1'700'000'000'000.0)
        : clock(wallStartMs)
        , store(&clock, dir.path() + "/Chats")
        , sync(&store, &clock)
        , service(svc) {
        store.onChange = [this] { sync.syncSoon(1500ms); };
        store.onRemove = [this](const QStringList& ids) { sync.recordDeletes(ids); };
        sync.onPulled = [this] { ++pulled; };
        sync.onUploaded = [this](const QByteArray&, const QString&, const QString& id) {
            uploadedIds.append(id);
        };
        sync.setActive(false); // passes run when a test says so
        sync.api = clientFor(svc, account);
        signIn(account);
    }
    void signIn(const std::optional<QString>& account) {
        if (account)
            sync.api = clientFor(service, *account);
        store.claim(account);
        sync.claim(account);
    }
    // One pass (or a further one, when one is running), awaited: also the one that runs after
    // the pass under way, which a delayed push (its timer fired by a clock advance) may have
    // started.
    void pass() {
        testsupport::await(sync.sync());
        QTRY_VERIFY(!sync.isRunning());
    }

    // A chat written by the user: created, then one user message (the edit stamps it).
    QString write(const QString& title, const QString& text) {
        const QString id = store.create(title);
        clock.advance(1ms);
        store.update(id, true, [&](Chat& c) { c.messages.append(msg(IDs::make(), "user", text)); });
        return id;
    }
    void say(const QString& id, const QString& text) {
        clock.advance(1ms);
        store.update(id, true, [&](Chat& c) { c.messages.append(msg(IDs::make(), "user", text)); });
    }
    std::optional<Chat> chat(const QString& id) const { return store.chat(id); }
};

// The service's stored copy of a chat, as a local chat.
inline std::optional<Chat> serviceCopy(DevService& service, const QString& account, const QString& id) {
    const auto chats = service.module<HistoryModule>()->chatsOf(account);
    if (!chats.contains(id) || chats.value(id).deleted)
        return std::nullopt;
    const auto wire = WireChat::fromJson(chats.value(id).chat);
    if (!wire)
        return std::nullopt;
    ManualClock clock;
    return wire->local(std::nullopt, clock);
}

// The messages' texts of a chat, none when there is no chat.
inline QStringList contents(const std::optional<Chat>& chat) {
    QStringList out;
    if (chat)
        for (const ChatMessage& m : chat->messages)
            out.append(m.content);
    return out;
}

// The attachments of the first message of `chat`, none when it carries none; nothing when there
// is no such chat or message, so that a test checks before it reads.
inline std::optional<QList<Attachment>> attachmentsOf(const std::optional<Chat>& chat) {
    if (!chat || chat->messages.isEmpty())
        return std::nullopt;
    return chat->messages.first().attachments.value_or(QList<Attachment>());
}

// A reply the service holds back until the test releases it.
inline DevReply held(DevReply reply) {
    reply.hold = true;
    return reply;
}

inline int requestsTo(DevService& service, const QByteArray& method, const QString& path) {
    return service.countOf(method, path);
}

} // namespace chatsynctest
