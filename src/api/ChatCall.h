#pragma once

#include "api/Models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace tesmor {

// The outcome of one chat call: the answer text, a generated image, or a video or song job that
// has started and is polled for with its job token.
struct ChatResult {
    enum class Kind { Text, Image, Video, Music };

    Kind kind = Kind::Text;
    QString text;                     // Text: the answer exactly as received, untrimmed
    QString dataUrl;                  // Image: the image inline
    std::optional<QString> fileId;    // Image: the service's stored copy
    std::optional<QString> prompt;    // Image, Video, Music
    std::optional<QString> job;       // Video, Music: the token to poll with
    std::optional<QString> model;     // Video, Music
    std::optional<QString> requestId; // Music
    std::optional<QString> lyrics;    // Music

    static ChatResult makeText(QString text);
    static ChatResult makeImage(QString dataUrl, std::optional<QString> fileId,
                                std::optional<QString> prompt);
    static ChatResult makeVideo(std::optional<QString> job, std::optional<QString> model,
                                std::optional<QString> prompt);
    static ChatResult makeMusic(std::optional<QString> job, std::optional<QString> requestId,
                                std::optional<QString> model, std::optional<QString> prompt,
                                std::optional<QString> lyrics);

    bool operator==(const ChatResult&) const = default;
};

// What the chat call reports while it runs, each on the main thread and one at a time.
using RouteCallback = std::function<void(const JSONValue& route)>;
// The answer text that arrived since the last report: appended to what came before, it is the
// whole text so far. A report costs the same however long the answer already is.
using TextCallback = std::function<void(const QString& added)>;
using ActivityCallback = std::function<void(const JSONValue& activity)>;

namespace chatbody {

// The service refuses message lists whose JSON is longer than this many bytes.
inline constexpr qsizetype kSizeLimit = 4'000'000;

// A message as it is sent: its role, its content and the attachments that can travel (by file
// id when the service has a copy, else inline). Nothing else of a message leaves the client.
QJsonObject messageObject(const ChatMessage& message);

// Fits the message list under the size limit. Attachments of all but the newest six messages
// become placeholders, except those of the newest message carrying an image; then, while the
// list is still too long, the oldest messages lose their attachments one by one. The newest
// message always keeps its own.
QJsonArray fit(QJsonArray messages);

} // namespace chatbody
} // namespace tesmor
