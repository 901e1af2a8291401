/*
 * Serves the chat routes from a map of account to chat id to Stored. A deletion stays as a
 * tombstone with its time, so put() and remove() can compare edits and deletions by updatedAt in
 * whatever order they arrive. With history disabled, list() and put() answer without touching the
 * map, while get() and remove() still work on it.
 */
#include "HistoryModule.h"

#include <QJsonArray>
#include <cmath>

namespace {

DevReply unauthorized() {
    return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}});
}
DevReply badRequest(const QString& why) {
    return DevReply::json(400, QJsonObject{{"error", why}});
}

} // namespace

void HistoryModule::install(DevService& service) {
    service.route("GET", "/api/chats", [this](const DevRequest& r) {
        if (!r.account)
            return unauthorized();
        // The presence of id decides, not its value, so an empty "?id=" goes to get() and not to
        // the list.
        return r.query.hasQueryItem("id") ? get(r) : list(r);
    });
    service.route("PUT", "/api/chats",
                  [this](const DevRequest& r) { return r.account ? put(r) : unauthorized(); });
    service.route("DELETE", "/api/chats",
                  [this](const DevRequest& r) { return r.account ? remove(r) : unauthorized(); });
}

DevReply HistoryModule::list(const DevRequest& request) {
    if (!m_enabled)
        return DevReply::json(200, QJsonObject{{"enabled", false}});
    QJsonArray rows;
    const auto chats = m_accounts.value(*request.account);
    // Rows follow the hash, so their order is unspecified. Tombstones are listed too, but without
    // a title.
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        QJsonObject row{{"id", it.key()}, {"updatedAt", it->updatedAt}};
        if (it->deleted)
            row.insert("deleted", true);
        else if (it->chat.value("title").isString())
            row.insert("title", it->chat.value("title"));
        rows.append(row);
    }
    return DevReply::json(200, QJsonObject{{"enabled", true}, {"chats", rows}});
}

DevReply HistoryModule::get(const DevRequest& request) {
    const QString id = request.query.queryItemValue("id", QUrl::FullyDecoded);
    const auto chats = m_accounts.value(*request.account);
    const auto it = chats.constFind(id);
    if (it == chats.cend() || it->deleted)
        return DevReply::json(404, QJsonObject{{"error", "Chat not found"}});
    return DevReply::json(200, QJsonObject{{"chat", it->chat}});
}

DevReply HistoryModule::put(const DevRequest& request) {
    // A body that isn't JSON or has no chat object becomes an empty object here, and so fails the
    // id check below.
    const QJsonObject chat = request.json().toObject().value("chat").toObject();
    const QJsonValue id = chat.value("id");
    const QJsonValue updatedAt = chat.value("updatedAt");
    if (!id.isString() || id.toString().isEmpty() || !updatedAt.isDouble() ||
        !std::isfinite(updatedAt.toDouble()))
        return badRequest("A chat needs an id and updatedAt");
    if (!m_enabled)
        return DevReply::json(200, QJsonObject{{"saved", false}});

    auto& chats = m_accounts[*request.account];
    const double at = updatedAt.toDouble();
    const auto it = chats.constFind(id.toString());
    // Ties depend on what is stored. Against a tombstone at 100, a put at 100 is answered deleted
    // and one at 101 is saved; against a live chat at 100, a put at 100 replaces it and one at 99
    // gets the stored copy.
    if (it != chats.cend()) {
        if (it->deleted && at <= it->updatedAt)
            return DevReply::json(200, QJsonObject{{"deleted", true}});
        if (!it->deleted && at < it->updatedAt)
            return DevReply::json(200, QJsonObject{{"chat", it->chat}});
    }
    chats.insert(id.toString(), Stored{chat, at, false});
    return DevReply::json(200, QJsonObject{{"saved", true}});
}

DevReply HistoryModule::remove(const DevRequest& request) {
    const QString id = request.query.queryItemValue("id", QUrl::FullyDecoded);
    bool ok = false;
    const qlonglong at = request.query.queryItemValue("at").toLongLong(&ok);
    if (id.isEmpty() || !ok)
        return badRequest("A deletion needs an id and a time");
    auto& chats = m_accounts[*request.account];
    const auto it = chats.constFind(id);
    // An edit made after the deletion wins over it.
    if (it != chats.cend() && !it->deleted && it->updatedAt > double(at))
        return DevReply::json(200, QJsonObject{{"deleted", false}});
    // The later deletion time must survive: if a deletion at 150 replaced a tombstone at 200, a
    // put at 180 would bring the chat back.
    if (it != chats.cend() && it->deleted && it->updatedAt >= double(at))
        return DevReply::json(200, QJsonObject{{"deleted", true}});
    // An unknown id gets a tombstone too, so an older put that arrives after its deletion is still
    // turned away.
    chats.insert(id, Stored{{}, double(at), true});
    return DevReply::json(200, QJsonObject{{"deleted", true}});
}
