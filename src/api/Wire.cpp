/*
 * Converts chats between the local records and the form the service stores. On a push,
 * WireChat::from() reduces a local chat to what may travel, and toJson() writes it out. On a pull,
 * fromJson() checks the reply and local() rebuilds a local chat, taking inline file data back from
 * the copy already held. The file id links the two sides, so content can return only to an
 * attachment or media item that carries one.
 */
#include "api/Wire.h"

#include "api/Records.h"
#include "support/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <cmath>

namespace tesmor {

using detail::FieldReader;
using detail::putOpt;

// ---- JSON ----

QJsonObject WireAttachment::toJson() const {
    // Name and media type are written unconditionally because fromJson() requires them.
    QJsonObject o{{QStringLiteral("name"), name}, {QStringLiteral("mediaType"), mediaType}};
    putOpt(o, QStringLiteral("fileId"), fileId);
    return o;
}

std::optional<WireAttachment> WireAttachment::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    WireAttachment a;
    a.name = r.text(u"name");
    a.mediaType = r.text(u"mediaType");
    a.fileId = r.optText(u"fileId");
    if (!r.ok())
        return std::nullopt;
    return a;
}

QJsonObject WireMedia::toJson() const {
    QJsonObject o{{QStringLiteral("type"), type}};
    putOpt(o, QStringLiteral("status"), status);
    putOpt(o, QStringLiteral("fileId"), fileId);
    putOpt(o, QStringLiteral("url"), url);
    putOpt(o, QStringLiteral("mediaType"), mediaType);
    putOpt(o, QStringLiteral("prompt"), prompt);
    putOpt(o, QStringLiteral("model"), model);
    putOpt(o, QStringLiteral("operation"), operation);
    putOpt(o, QStringLiteral("requestId"), requestId);
    putOpt(o, QStringLiteral("lyrics"), lyrics);
    putOpt(o, QStringLiteral("message"), message);
    putOpt(o, QStringLiteral("startedAt"), startedAt);
    return o;
}

std::optional<WireMedia> WireMedia::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    WireMedia m;
    m.type = r.text(u"type");
    m.status = r.optText(u"status");
    m.fileId = r.optText(u"fileId");
    m.url = r.optText(u"url");
    m.mediaType = r.optText(u"mediaType");
    m.prompt = r.optText(u"prompt");
    m.model = r.optText(u"model");
    // Kept as a JSON value of whatever shape arrives; localMedia() checks later whether it is an
    // object with a job token.
    m.operation = r.optValue(u"operation");
    m.requestId = r.optText(u"requestId");
    m.lyrics = r.optText(u"lyrics");
    m.message = r.optText(u"message");
    m.startedAt = r.optNumber(u"startedAt");
    if (!r.ok())
        return std::nullopt;
    return m;
}

QJsonObject WireMessage::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("role"), role}};
    putOpt(o, QStringLiteral("content"), content);
    // An absent list leaves the key out, while a present but empty one is written as [].
    if (attachments) {
        QJsonArray array;
        for (const WireAttachment& a : *attachments)
            array.append(a.toJson());
        o.insert(QStringLiteral("attachments"), array);
    }
    putOpt(o, QStringLiteral("route"), route);
    if (media)
        o.insert(QStringLiteral("media"), media->toJson());
    if (error)
        o.insert(QStringLiteral("error"), error->toJson());
    return o;
}

std::optional<WireMessage> WireMessage::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    WireMessage m;
    m.id = r.text(u"id");
    m.role = r.text(u"role");
    m.content = r.optText(u"content");
    m.attachments = r.optList<WireAttachment>(u"attachments");
    m.route = r.optValue(u"route");
    m.media = r.optRecord<WireMedia>(u"media");
    m.error = r.optRecord<MessageError>(u"error");
    if (!r.ok())
        return std::nullopt;
    return m;
}

QJsonObject WireChat::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("updatedAt"), updatedAt}};
    putOpt(o, QStringLiteral("title"), title);
    putOpt(o, QStringLiteral("createdAt"), createdAt);
    // As with attachments, absent and empty differ: no messages known gives no key, a chat with
    // none gives [].
    if (messages) {
        QJsonArray array;
        for (const WireMessage& m : *messages)
            array.append(m.toJson());
        o.insert(QStringLiteral("messages"), array);
    }
    return o;
}

std::optional<WireChat> WireChat::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    WireChat c;
    c.id = r.text(u"id");
    c.title = r.optText(u"title");
    c.createdAt = r.optNumber(u"createdAt");
    c.updatedAt = r.number(u"updatedAt");
    c.messages = r.optList<WireMessage>(u"messages");
    if (!r.ok())
        return std::nullopt;
    return c;
}

// ---- Local to wire ----

namespace {

// Builds the pushed form of a media item. Most fields are copied; status, address and operation
// are the ones that change on the way.
WireMedia wireMedia(const Media& media) {
    WireMedia w;
    w.type = media.type;
    w.fileId = media.fileId;
    w.mediaType = media.mediaType;
    w.prompt = media.prompt;
    w.model = media.model;
    w.requestId = media.requestId;
    w.lyrics = media.lyrics;
    w.message = media.message;
    w.startedAt = media.startedAt;
    // A local item without a status is sent as "done". The default is not undone on a pull, so the
    // item comes back with the status set.
    w.status = media.status.value_or(QStringLiteral("done"));
    // Inline content and local addresses stay on this machine; the service keeps files by id.
    if (media.url && media.url->startsWith(QLatin1String("https://")))
        w.url = media.url;
    // Only the job token travels; whatever else the local job object held stays local.
    if (const auto token = media.jobToken())
        w.operation = QJsonObject{{QStringLiteral("job"), *token}};
    return w;
}

// Copies the fields the wire form has, so inline attachment data is dropped here and inlineData()
// has to recover it after a pull.
WireMessage wireMessage(const ChatMessage& message) {
    WireMessage w;
    w.id = message.id;
    w.role = message.role;
    w.content = message.content;
    w.route = message.route;
    w.error = message.error;
    // An absent and an empty local list both leave the wire list unset. Otherwise the list is set
    // even if no attachment has a file id yet: three attachments of which two have ids send two,
    // and none with ids sends an empty list.
    if (message.attachments && !message.attachments->isEmpty()) {
        QList<WireAttachment> uploaded;
        for (const Attachment& a : *message.attachments)
            if (a.fileId)
                uploaded.append({a.name, a.mediaType, a.fileId});
        w.attachments = uploaded;
    }
    if (message.media)
        w.media = wireMedia(*message.media);
    return w;
}

} // namespace

// Keeps the chat's own updatedAt instead of stamping a new time, since copies are compared by it.
WireChat WireChat::from(const Chat& chat) {
    WireChat w;
    w.id = chat.id;
    w.title = chat.title;
    w.createdAt = chat.createdAt;
    w.updatedAt = chat.updatedAt;
    QList<WireMessage> messages;
    // Pending messages are skipped and the rest keep their order: a question followed by an
    // unfinished answer sends only the question.
    for (const ChatMessage& m : chat.messages)
        if (m.pending != true)
            messages.append(wireMessage(m));
    // Set even when nothing was kept, so the pushed JSON has a "messages" key.
    w.messages = messages;
    return w;
}

// ---- Wire to local ----

namespace {

// The data URLs the local copy still holds, by file id; a later one wins.
QHash<QString, QString> inlineData(const std::optional<Chat>& local) {
    // With no local chat the map stays empty, and the lookups that use it simply find nothing.
    QHash<QString, QString> map;
    if (!local)
        return map;
    for (const ChatMessage& m : local->messages) {
        if (m.attachments)
            for (const Attachment& a : *m.attachments)
                if (a.fileId && a.dataUrl)
                    map.insert(*a.fileId, *a.dataUrl);
        // Only an inline address is worth saving: a web address is taken from the pulled copy
        // instead.
        if (m.media && m.media->fileId && m.media->url && m.media->url->startsWith(QLatin1String("data:")))
            map.insert(*m.media->fileId, *m.media->url);
    }
    return map;
}

// Rebuilds a local media item. `data` comes from inlineData(), and `now` is used only for a
// pending item without a start time.
Media localMedia(const WireMedia& w, const QHash<QString, QString>& data, double now) {
    Media m;
    m.type = w.type;
    m.prompt = w.prompt;
    m.status = w.status;
    m.model = w.model;
    m.operation = w.operation;
    m.message = w.message;
    m.fileId = w.fileId;
    m.mediaType = w.mediaType;
    m.requestId = w.requestId;
    m.lyrics = w.lyrics;
    m.url = w.url;
    // Runs after the wire address is copied, so inline data wins. If file "f1" arrives with an
    // https address and the local copy held its data URL, the data URL stays. In the other order
    // the wire address, even an absent one, would erase it.
    if (w.fileId) {
        const auto it = data.constFind(*w.fileId);
        if (it != data.cend())
            m.url = *it;
    }
    // The operation is stored whole above, and its token is also lifted into `job`. An operation
    // that is not an object, or whose "job" is missing or not a string, leaves `job` unset.
    if (w.operation && w.operation->isObject()) {
        const QJsonValue job = w.operation->toObject().value(QStringLiteral("job"));
        if (job.isString())
            m.job = job.toString();
    }
    // A start time from the service is kept whatever the status. Without one, only a pending item
    // is stamped; a finished item stays without a start time.
    if (w.startedAt)
        m.startedAt = w.startedAt;
    else if (w.status == QStringLiteral("pending"))
        m.startedAt = now; // the poll's give-up time counts from here
    return m;
}

ChatMessage localMessage(const WireMessage& w, const QHash<QString, QString>& data, double now) {
    ChatMessage m;
    m.id = w.id;
    // The match is exact, so "Assistant" or "system" also becomes "user".
    m.role = w.role == QStringLiteral("assistant") ? QStringLiteral("assistant") : QStringLiteral("user");
    m.content = w.content.value_or(QString());
    m.route = w.route;
    m.error = w.error;
    // An absent list stays absent and an empty one stays empty.
    if (w.attachments) {
        QList<Attachment> attachments;
        for (const WireAttachment& a : *w.attachments) {
            Attachment local;
            local.name = a.name;
            local.mediaType = a.mediaType;
            local.fileId = a.fileId;
            // Without a file id there is nothing to look up, so the attachment comes back with its
            // name and type but no data.
            if (a.fileId) {
                const auto it = data.constFind(*a.fileId);
                if (it != data.cend())
                    local.dataUrl = *it;
            }
            attachments.append(std::move(local));
        }
        m.attachments = attachments;
    }
    if (w.media)
        m.media = localMedia(*w.media, data, now);
    return m;
}

} // namespace

// The pulled copy decides everything except inline data. `merging` serves only as the source of
// that data, so a message found only in it, such as a pending answer, is not carried into the
// result.
Chat WireChat::local(const std::optional<Chat>& merging, const Clock& clock) const {
    const QHash<QString, QString> data = inlineData(merging);
    // Halves away from zero, taken once for the whole chat.
    const double now = std::round(clock.nowMs());
    Chat chat;
    chat.id = id;
    chat.updatedAt = updatedAt;
    // An empty title is treated like a missing one.
    chat.title = title && !title->isEmpty() ? *title : QStringLiteral("New chat");
    // Without a creation time the last change stands in: updatedAt 5000 and no createdAt give 5000
    // for both.
    chat.createdAt = createdAt.value_or(updatedAt);
    if (messages)
        for (const WireMessage& m : *messages)
            chat.messages.append(localMessage(m, data, now));
    return chat;
}

} // namespace tesmor
