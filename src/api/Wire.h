#pragma once

// The chat-history records as the service stores them. They differ from the local records: no
// inline file content (files travel by the service's file id), no streaming state, no activity,
// and almost every field optional on input.

#include "api/Models.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace tesmor {

class Clock;

struct WireAttachment {
    QString name;
    QString mediaType;
    std::optional<QString> fileId;

    QJsonObject toJson() const;
    static std::optional<WireAttachment> fromJson(const QJsonValue& value);
    bool operator==(const WireAttachment&) const = default;
};

struct WireMedia {
    QString type;
    std::optional<QString> status;
    std::optional<QString> fileId;
    std::optional<QString> url;
    std::optional<QString> mediaType;
    std::optional<QString> prompt;
    std::optional<QString> model;
    std::optional<JSONValue> operation; // carries the job token as its member "job"
    std::optional<QString> requestId;
    std::optional<QString> lyrics;
    std::optional<QString> message;
    std::optional<double> startedAt;

    QJsonObject toJson() const;
    static std::optional<WireMedia> fromJson(const QJsonValue& value);
    bool operator==(const WireMedia&) const = default;
};

struct WireMessage {
    QString id;
    QString role; // as sent; anything but "assistant" is stored locally as "user"
    std::optional<QString> content;
    std::optional<QList<WireAttachment>> attachments;
    std::optional<JSONValue> route;
    std::optional<WireMedia> media;
    std::optional<MessageError> error;

    QJsonObject toJson() const;
    static std::optional<WireMessage> fromJson(const QJsonValue& value);
    bool operator==(const WireMessage&) const = default;
};

struct WireChat {
    QString id;
    std::optional<QString> title;
    std::optional<double> createdAt;
    double updatedAt = 0; // the service and the sync engine compare copies by it
    std::optional<QList<WireMessage>> messages;

    // The copy of a local chat that is pushed: pending answers left out, attachments only by
    // file id, media addresses only when they are https.
    static WireChat from(const Chat& chat);

    // The local chat to store after a pull. `merging` is the local chat with the same id, if
    // any: its inline data URLs are put back by file id. `clock` stamps pending media that
    // arrive without a start time.
    Chat local(const std::optional<Chat>& merging, const Clock& clock) const;

    QJsonObject toJson() const;
    static std::optional<WireChat> fromJson(const QJsonValue& value);
    bool operator==(const WireChat&) const = default;
};

// What the service did with a put chat.
struct ChatPutOutcome {
    enum class Kind {
        Newer,   // the service holds a newer copy: `chat`
        Saved,   // the service took the chat
        Deleted, // the service holds the chat as deleted
    };
    Kind kind = Kind::Saved;
    std::optional<WireChat> chat; // only for Newer

    static ChatPutOutcome newer(WireChat chat) { return {Kind::Newer, std::move(chat)}; }
    static ChatPutOutcome saved() { return {Kind::Saved, std::nullopt}; }
    static ChatPutOutcome deleted() { return {Kind::Deleted, std::nullopt}; }
    bool operator==(const ChatPutOutcome&) const = default;
};

} // namespace tesmor
