#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace tesmor {

// Free-form JSON carried as it arrived (route and activity objects, media job objects). Qt's
// value already compares numbers as doubles, keeps booleans apart from numbers and compares
// objects as unordered maps, which is the equality the records need.
using JSONValue = QJsonValue;

// A file sent with a user message.
struct Attachment {
    QString name;
    QString mediaType;
    std::optional<QString> dataUrl; // "data:<type>;base64,<payload>" while the file lives inline
    std::optional<QString> fileId;  // the service's copy, once uploaded
    std::optional<bool> dropped;    // carried unchanged; the client itself never sets it

    QJsonObject toJson() const;
    static std::optional<Attachment> fromJson(const QJsonValue& value);
    bool operator==(const Attachment&) const = default;
};

size_t qHash(const Attachment& attachment, size_t seed = 0) noexcept;

// Generated media of an answer: an image, a video or a song.
struct Media {
    QString type; // "image", "video" or "music"
    std::optional<QString> url;
    std::optional<QString> prompt;
    std::optional<QString> status; // "pending", "done" or "error"
    std::optional<QString> model;
    std::optional<JSONValue> operation;
    std::optional<QString> message;
    std::optional<bool> dropped;
    std::optional<QString> fileId;
    std::optional<QString> mediaType;
    std::optional<QString> job;
    std::optional<QString> requestId;
    std::optional<QString> lyrics;
    std::optional<double> startedAt;

    // The token to poll the job with: `job`, else the string member "job" of an object
    // `operation`, else nothing.
    std::optional<QString> jobToken() const;

    QJsonObject toJson() const;
    static std::optional<Media> fromJson(const QJsonValue& value);
    bool operator==(const Media&) const = default;
};

// Why an answer failed or stopped.
struct MessageError {
    std::optional<QString> code;
    QString message;

    QJsonObject toJson() const;
    static std::optional<MessageError> fromJson(const QJsonValue& value);
    bool operator==(const MessageError&) const = default;
};

struct ChatMessage {
    QString id;
    QString role; // "user" or "assistant"
    QString content;
    std::optional<QList<Attachment>> attachments;
    std::optional<JSONValue> route;
    std::optional<JSONValue> activity;
    std::optional<bool> pending;
    std::optional<MessageError> error;
    std::optional<Media> media;

    QJsonObject toJson() const;
    static std::optional<ChatMessage> fromJson(const QJsonValue& value);
    bool operator==(const ChatMessage&) const = default;
};

struct Chat {
    QString id;
    QString title;
    double createdAt = 0; // ms since 1970
    double updatedAt = 0; // ms since 1970; the chat list is ordered by it
    QList<ChatMessage> messages;

    QJsonObject toJson() const;
    static std::optional<Chat> fromJson(const QJsonValue& value);
    bool operator==(const Chat&) const = default;
};

// A list of chats as one JSON array, and back; one bad chat fails the whole list.
QJsonArray toJson(const QList<Chat>& chats);
std::optional<QList<Chat>> chatsFromJson(const QJsonValue& value);

namespace IDs {
// A new id: 12 characters drawn uniformly from a-z and 0-9 with the system's secure generator.
QString make();
// True for 4 to 64 ASCII letters, digits, "-" and "_": the ids the service history accepts.
bool isSyncable(const QString& id);
} // namespace IDs

} // namespace tesmor
