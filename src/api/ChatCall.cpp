#include "api/ChatCall.h"

#include "api/ChatReplyReader.h"
#include "api/TesmorAPI.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <memory>

namespace tesmor {

ChatResult ChatResult::makeText(QString text) {
    ChatResult r;
    r.kind = Kind::Text;
    r.text = std::move(text);
    return r;
}

ChatResult ChatResult::makeImage(QString dataUrl, std::optional<QString> fileId,
                                 std::optional<QString> prompt) {
    ChatResult r;
    r.kind = Kind::Image;
    r.dataUrl = std::move(dataUrl);
    r.fileId = std::move(fileId);
    r.prompt = std::move(prompt);
    return r;
}

ChatResult ChatResult::makeVideo(std::optional<QString> job, std::optional<QString> model,
                                 std::optional<QString> prompt) {
    ChatResult r;
    r.kind = Kind::Video;
    r.job = std::move(job);
    r.model = std::move(model);
    r.prompt = std::move(prompt);
    return r;
}

ChatResult ChatResult::makeMusic(std::optional<QString> job, std::optional<QString> requestId,
                                 std::optional<QString> model, std::optional<QString> prompt,
                                 std::optional<QString> lyrics) {
    ChatResult r;
    r.kind = Kind::Music;
    r.job = std::move(job);
    r.requestId = std::move(requestId);
    r.model = std::move(model);
    r.prompt = std::move(prompt);
    r.lyrics = std::move(lyrics);
    return r;
}

// ---- The request body ----

namespace chatbody {

QJsonObject messageObject(const ChatMessage& message) {
    QJsonObject object{{"role", message.role}, {"content", message.content}};
    QJsonArray attachments;
    for (const Attachment& attachment : message.attachments.value_or(QList<Attachment>())) {
        QJsonObject a{{"name", attachment.name}, {"mediaType", attachment.mediaType}};
        if (attachment.fileId)
            a.insert("fileId", *attachment.fileId);
        else if (attachment.dataUrl)
            a.insert("dataUrl", *attachment.dataUrl);
        else
            continue; // nothing of it could reach the service
        attachments.append(a);
    }
    if (!attachments.isEmpty())
        object.insert("attachments", attachments);
    return object;
}

namespace {

// The message's attachments, when they are a list of objects; anything else counts as none.
QJsonArray attachmentObjects(const QJsonObject& object) {
    const QJsonValue list = object.value("attachments");
    if (!list.isArray())
        return {};
    const QJsonArray attachments = list.toArray();
    const bool allObjects =
        std::all_of(attachments.begin(), attachments.end(), [](const QJsonValue& a) { return a.isObject(); });
    return allObjects ? attachments : QJsonArray();
}

// The message with its attachments turned into short placeholders, or unchanged when it has
// none (or is the one message whose image is kept).
QJsonObject strip(const QJsonObject& object, std::optional<qsizetype> position,
                  std::optional<qsizetype> keep) {
    const QJsonArray attachments = attachmentObjects(object);
    if (attachments.isEmpty() || (position && position == keep))
        return object;
    QStringList placeholders;
    for (const QJsonValue& value : attachments) {
        const QJsonValue name = value.toObject().value("name");
        placeholders.append(
            "[attached earlier: " + (name.isString() ? name.toString() : QStringLiteral("file")) + "]");
    }

    QStringList parts;
    const QJsonValue content = object.value("content");
    if (content.isString() && !content.toString().isEmpty())
        parts.append(content.toString());
    parts.append(placeholders.join(' '));
    const QJsonValue role = object.contains("role") ? object.value("role") : QJsonValue("user");
    return QJsonObject{{"role", role}, {"content", parts.join("\n\n")}};
}

bool hasImage(const QJsonObject& object) {
    const QJsonArray attachments = attachmentObjects(object);
    return std::any_of(attachments.begin(), attachments.end(), [](const QJsonValue& a) {
        const QJsonValue type = a.toObject().value("mediaType");
        return type.isString() && type.toString().startsWith("image/");
    });
}

qsizetype encodedLength(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

} // namespace

QJsonArray fit(QJsonArray messages) {
    const qsizetype n = messages.size();
    std::optional<qsizetype> keep;
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (hasImage(messages.at(i).toObject())) {
            keep = i;
            break;
        }
    }

    // Older messages travel as text: only the newest six keep their attachments (and the newest
    // image, so that a question about it still has it).
    for (qsizetype i = 0; i < n - 6; ++i)
        messages[i] = strip(messages.at(i).toObject(), i, keep);

    if (n < 2)
        return messages;
    // The compact list is "[" + the elements joined by "," + "]", so its length follows from the
    // elements' own lengths; each step re-measures only the message it stripped.
    QList<qsizetype> lengths;
    qsizetype total = 2 + (n - 1);
    for (const QJsonValue& message : std::as_const(messages)) {
        lengths.append(encodedLength(message.toObject()));
        total += lengths.last();
    }
    for (qsizetype j = 0; j <= n - 2; ++j) {
        if (total <= kSizeLimit)
            break;
        const QJsonObject stripped = strip(messages.at(j).toObject(), std::nullopt, keep);
        messages[j] = stripped;
        const qsizetype length = encodedLength(stripped);
        total += length - lengths[j];
        lengths[j] = length;
    }
    return messages;
}

} // namespace chatbody

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<ChatResult> TesmorAPI::chat(QList<ChatMessage> messages, bool isPrivate, RouteCallback onRoute,
                                        TextCallback onText, ActivityCallback onActivity,
                                        CancellationToken cancel, Clock* clock) const {
    const TesmorAPI self = *this;
    cancel.throwIfCancelled();

    QJsonArray list;
    for (const ChatMessage& message : messages)
        list.append(chatbody::messageObject(message));
    list = chatbody::fit(std::move(list));

    // The body is made first: a braced QJsonObject does not compile inside a co_await expression
    // with GCC 12 (the rules are in support/Coroutines.h).
    const QString path = QStringLiteral("/api/chat");
    const QByteArray method = QByteArrayLiteral("POST");
    const QJsonValue body = QJsonObject{{"messages", list}};
    HttpRequest request = co_await self.request(path, method, body);
    cancel.throwIfCancelled();
    request.setHeader("X-Tesmor-Events", "1");
    if (isPrivate)
        request.setHeader("X-Tesmor-Private", "1");
    // An idle limit: a long answer that keeps arriving is never cut off by it.
    request.timeoutMs = net::timeouts().stream;

    using detail::ChatReplyReader;
    std::unique_ptr<ChatReplyReader, DeleteLater> reader(
        new ChatReplyReader(net::ReplyPtr(net::start(request)), std::move(onRoute), std::move(onText),
                            std::move(onActivity), cancel, clock ? clock : Clock::system()));
    if (!reader->isDone())
        co_await qCoro(reader.get(), &ChatReplyReader::done);
    co_return reader->takeResult();
}

} // namespace tesmor
