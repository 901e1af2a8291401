/*
 * Converts chats and the records nested in them between C++ structs and JSON, and makes and checks
 * ids. Writing goes down the tree: a chat writes its messages, and a message its attachments,
 * error and media. Reading follows the same path with one FieldReader per record, which remembers
 * a failure until the record asks, after its last field, whether to return itself or nothing. A
 * nested failure marks the parent's reader too, so one bad leaf leaves the caller with no result
 * at the top.
 */
#include "api/Models.h"

#include "api/FieldReader.h"

#include <QRandomGenerator>
#include <limits>

namespace tesmor {

namespace {

// Reads the fields of one JSON value; anything but an object fails the record.
detail::FieldReader readerOf(const QJsonValue& value) {
    detail::FieldReader reader(value.toObject());
    // toObject() turns a non-object into an empty object, so the wrong type has to be recorded
    // here. Otherwise a record with only optional fields would accept a number or a string as an
    // empty record.
    if (!value.isObject())
        reader.fail();
    return reader;
}

template <typename T> QJsonArray arrayOf(const QList<T>& records) {
    QJsonArray array;
    for (const T& r : records)
        array.append(r.toJson());
    return array;
}

} // namespace

// Attachment

QJsonObject Attachment::toJson() const {
    QJsonObject o{{"name", name}, {"mediaType", mediaType}};
    detail::putOpt(o, "dataUrl", dataUrl);
    detail::putOpt(o, "fileId", fileId);
    detail::putOpt(o, "dropped", dropped);
    return o;
}

std::optional<Attachment> Attachment::fromJson(const QJsonValue& value) {
    detail::FieldReader r = readerOf(value);
    Attachment a;
    a.name = r.text(u"name");
    a.mediaType = r.text(u"mediaType");
    a.dataUrl = r.optText(u"dataUrl");
    a.fileId = r.optText(u"fileId");
    a.dropped = r.optBool(u"dropped");
    // One check after the last read is enough because a failure stays set in the reader. Until it
    // passes, the fields may hold meaningless values, so the half-filled record must not leave
    // this function.
    if (!r.ok())
        return std::nullopt;
    return a;
}

size_t qHash(const Attachment& a, size_t seed) noexcept {
    // Absent and present-but-empty must hash apart as they compare apart.
    auto opt = [](const std::optional<QString>& s) { return s ? ::qHash(*s) ^ 0x9e3779b9u : size_t(0); };
    // An absent flag gives 0, false gives 1 and true gives 2, so the three states that compare
    // unequal also feed the hash different values.
    return qHashMulti(seed, a.name, a.mediaType, opt(a.dataUrl), opt(a.fileId),
                      a.dropped ? int(*a.dropped) + 1 : 0);
}

// Media

std::optional<QString> Media::jobToken() const {
    // Presence decides, not content: a job that holds an empty string still wins over the
    // operation.
    if (job)
        return job;
    if (operation && operation->isObject()) {
        // A missing member comes back undefined and fails the string test like any other type:
        // {"job":"a1"} gives "a1", while {"job":7} and {} give nothing.
        const QJsonValue member = operation->toObject().value("job");
        if (member.isString())
            return member.toString();
    }
    return std::nullopt;
}

QJsonObject Media::toJson() const {
    QJsonObject o{{"type", type}};
    detail::putOpt(o, "url", url);
    detail::putOpt(o, "prompt", prompt);
    detail::putOpt(o, "status", status);
    detail::putOpt(o, "model", model);
    detail::putOpt(o, "operation", operation);
    detail::putOpt(o, "message", message);
    detail::putOpt(o, "dropped", dropped);
    detail::putOpt(o, "fileId", fileId);
    detail::putOpt(o, "mediaType", mediaType);
    detail::putOpt(o, "job", job);
    detail::putOpt(o, "requestId", requestId);
    detail::putOpt(o, "lyrics", lyrics);
    detail::putOpt(o, "startedAt", startedAt);
    return o;
}

std::optional<Media> Media::fromJson(const QJsonValue& value) {
    detail::FieldReader r = readerOf(value);
    Media m;
    m.type = r.text(u"type");
    m.url = r.optText(u"url");
    m.prompt = r.optText(u"prompt");
    m.status = r.optText(u"status");
    m.model = r.optText(u"model");
    m.operation = r.optValue(u"operation");
    m.message = r.optText(u"message");
    m.dropped = r.optBool(u"dropped");
    m.fileId = r.optText(u"fileId");
    m.mediaType = r.optText(u"mediaType");
    m.job = r.optText(u"job");
    m.requestId = r.optText(u"requestId");
    m.lyrics = r.optText(u"lyrics");
    m.startedAt = r.optNumber(u"startedAt");
    if (!r.ok())
        return std::nullopt;
    return m;
}

// MessageError

QJsonObject MessageError::toJson() const {
    QJsonObject o{{"message", message}};
    detail::putOpt(o, "code", code);
    return o;
}

std::optional<MessageError> MessageError::fromJson(const QJsonValue& value) {
    detail::FieldReader r = readerOf(value);
    MessageError e;
    e.code = r.optText(u"code");
    e.message = r.text(u"message");
    if (!r.ok())
        return std::nullopt;
    return e;
}

// ChatMessage

QJsonObject ChatMessage::toJson() const {
    QJsonObject o{{"id", id}, {"role", role}, {"content", content}};
    // A present but empty list is written as [] and an absent one leaves the key out, so the two
    // stay distinct when read back.
    if (attachments)
        o.insert("attachments", arrayOf(*attachments));
    detail::putOpt(o, "route", route);
    detail::putOpt(o, "activity", activity);
    detail::putOpt(o, "pending", pending);
    if (error)
        o.insert("error", error->toJson());
    if (media)
        o.insert("media", media->toJson());
    return o;
}

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonValue& value) {
    detail::FieldReader r = readerOf(value);
    ChatMessage m;
    m.id = r.text(u"id");
    m.role = r.text(u"role");
    m.content = r.text(u"content");
    m.attachments = r.optList<Attachment>(u"attachments");
    m.route = r.optValue(u"route");
    m.activity = r.optValue(u"activity");
    m.pending = r.optBool(u"pending");
    // A present but malformed error or media fails the whole message instead of being dropped. For
    // example, a media object without "type" yields no Media, which fails this message, then the
    // chat that lists it.
    m.error = r.optRecord<MessageError>(u"error");
    m.media = r.optRecord<Media>(u"media");
    if (!r.ok())
        return std::nullopt;
    return m;
}

// Chat

QJsonObject Chat::toJson() const {
    return QJsonObject{{"id", id},
                       {"title", title},
                       {"createdAt", createdAt},
                       {"updatedAt", updatedAt},
                       {"messages", arrayOf(messages)}};
}

std::optional<Chat> Chat::fromJson(const QJsonValue& value) {
    detail::FieldReader r = readerOf(value);
    Chat c;
    c.id = r.text(u"id");
    c.title = r.text(u"title");
    c.createdAt = r.number(u"createdAt");
    c.updatedAt = r.number(u"updatedAt");
    // The key is required, but an empty array is valid and gives a chat without messages.
    c.messages = r.list<ChatMessage>(u"messages");
    if (!r.ok())
        return std::nullopt;
    return c;
}

QJsonArray toJson(const QList<Chat>& chats) {
    return arrayOf(chats);
}

std::optional<QList<Chat>> chatsFromJson(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    // An empty array gives an empty list, which callers can tell from the nullopt of a failed
    // read.
    const QJsonArray array = value.toArray();
    QList<Chat> out;
    out.reserve(array.size());
    for (const QJsonValue& item : array) {
        auto chat = Chat::fromJson(item);
        if (!chat)
            return std::nullopt;
        out.append(std::move(*chat));
    }
    return out;
}

// IDs

QString IDs::make() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint64 n = 36;
    // Words at or above 2^64 - (2^64 mod 36) would favour the first characters; draw them again.
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    // 2^64 does not fit in a quint64, so its remainder is worked out from max: max % 36 is 15,
    // plus 1 is 16, and highestFair is max - 16. That leaves 2^64 - 16 accepted words, a multiple
    // of 36. The outer % n matters for an alphabet whose size divides 2^64, where nothing needs
    // rejecting.
    constexpr quint64 highestFair = max - (max % n + 1) % n;
    QString id;
    id.reserve(12);
    while (id.size() < 12) {
        const quint64 word = QRandomGenerator::system()->generate64();
        if (word > highestFair)
            continue;
        // The remainder runs from 0 ("a") to 35 ("9"), so it never reaches the terminating zero at
        // index 36. This n must change together with the alphabet.
        id.append(QLatin1Char(alphabet[word % n]));
    }
    return id;
}

bool IDs::isSyncable(const QString& id) {
    if (id.size() < 4 || id.size() > 64)
        return false;
    // Explicit ASCII ranges are compared because QChar's own letter and digit tests would also
    // admit characters such as "é".
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace tesmor
