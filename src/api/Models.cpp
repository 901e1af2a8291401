#include "api/Models.h"

#include <QRandomGenerator>
#include <limits>

namespace tesmor {

namespace {

// Reads the fields of one JSON object. The first missing required key or wrongly typed value
// marks the whole record unreadable; a null optional counts as absent.
class Reader {
public:
    explicit Reader(const QJsonValue& value)
        : m_ok(value.isObject())
        , m_object(value.toObject()) {}

    bool ok() const { return m_ok; }

    QString string(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (!v.isString())
            m_ok = false;
        return v.toString();
    }
    double number(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (!v.isDouble())
            m_ok = false;
        return v.toDouble();
    }
    std::optional<QString> optString(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        if (!v.isString())
            m_ok = false;
        return v.toString();
    }
    std::optional<double> optNumber(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        if (!v.isDouble())
            m_ok = false;
        return v.toDouble();
    }
    std::optional<bool> optBool(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        if (!v.isBool())
            m_ok = false;
        return v.toBool();
    }
    std::optional<JSONValue> optValue(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        return v;
    }
    template <typename T> std::optional<T> optRecord(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        auto record = T::fromJson(v);
        if (!record)
            m_ok = false;
        return record;
    }
    template <typename T> QList<T> list(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (!v.isArray()) {
            m_ok = false;
            return {};
        }
        return readList<T>(v.toArray());
    }
    template <typename T> std::optional<QList<T>> optList(const QString& key) {
        const QJsonValue v = m_object.value(key);
        if (isAbsent(v))
            return std::nullopt;
        if (!v.isArray()) {
            m_ok = false;
            return std::nullopt;
        }
        return readList<T>(v.toArray());
    }

private:
    static bool isAbsent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

    template <typename T> QList<T> readList(const QJsonArray& array) {
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValue& element : array) {
            auto record = T::fromJson(element);
            if (!record) {
                m_ok = false;
                return {};
            }
            out.append(std::move(*record));
        }
        return out;
    }

    bool m_ok;
    QJsonObject m_object;
};

template <typename T> void put(QJsonObject& o, const QString& key, const std::optional<T>& value) {
    if (value)
        o.insert(key, *value);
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
    put(o, "dataUrl", dataUrl);
    put(o, "fileId", fileId);
    put(o, "dropped", dropped);
    return o;
}

std::optional<Attachment> Attachment::fromJson(const QJsonValue& value) {
    Reader r(value);
    Attachment a;
    a.name = r.string("name");
    a.mediaType = r.string("mediaType");
    a.dataUrl = r.optString("dataUrl");
    a.fileId = r.optString("fileId");
    a.dropped = r.optBool("dropped");
    if (!r.ok())
        return std::nullopt;
    return a;
}

size_t qHash(const Attachment& a, size_t seed) noexcept {
    // Absent and present-but-empty must hash apart as they compare apart.
    auto opt = [](const std::optional<QString>& s) { return s ? ::qHash(*s) ^ 0x9e3779b9u : size_t(0); };
    return qHashMulti(seed, a.name, a.mediaType, opt(a.dataUrl), opt(a.fileId),
                      a.dropped ? int(*a.dropped) + 1 : 0);
}

// Media

std::optional<QString> Media::jobToken() const {
    if (job)
        return job;
    if (operation && operation->isObject()) {
        const QJsonValue member = operation->toObject().value("job");
        if (member.isString())
            return member.toString();
    }
    return std::nullopt;
}

QJsonObject Media::toJson() const {
    QJsonObject o{{"type", type}};
    put(o, "url", url);
    put(o, "prompt", prompt);
    put(o, "status", status);
    put(o, "model", model);
    put(o, "operation", operation);
    put(o, "message", message);
    put(o, "dropped", dropped);
    put(o, "fileId", fileId);
    put(o, "mediaType", mediaType);
    put(o, "job", job);
    put(o, "requestId", requestId);
    put(o, "lyrics", lyrics);
    put(o, "startedAt", startedAt);
    return o;
}

std::optional<Media> Media::fromJson(const QJsonValue& value) {
    Reader r(value);
    Media m;
    m.type = r.string("type");
    m.url = r.optString("url");
    m.prompt = r.optString("prompt");
    m.status = r.optString("status");
    m.model = r.optString("model");
    m.operation = r.optValue("operation");
    m.message = r.optString("message");
    m.dropped = r.optBool("dropped");
    m.fileId = r.optString("fileId");
    m.mediaType = r.optString("mediaType");
    m.job = r.optString("job");
    m.requestId = r.optString("requestId");
    m.lyrics = r.optString("lyrics");
    m.startedAt = r.optNumber("startedAt");
    if (!r.ok())
        return std::nullopt;
    return m;
}

// MessageError

QJsonObject MessageError::toJson() const {
    QJsonObject o{{"message", message}};
    put(o, "code", code);
    return o;
}

std::optional<MessageError> MessageError::fromJson(const QJsonValue& value) {
    Reader r(value);
    MessageError e;
    e.code = r.optString("code");
    e.message = r.string("message");
    if (!r.ok())
        return std::nullopt;
    return e;
}

// ChatMessage

QJsonObject ChatMessage::toJson() const {
    QJsonObject o{{"id", id}, {"role", role}, {"content", content}};
    if (attachments)
        o.insert("attachments", arrayOf(*attachments));
    put(o, "route", route);
    put(o, "activity", activity);
    put(o, "pending", pending);
    if (error)
        o.insert("error", error->toJson());
    if (media)
        o.insert("media", media->toJson());
    return o;
}

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonValue& value) {
    Reader r(value);
    ChatMessage m;
    m.id = r.string("id");
    m.role = r.string("role");
    m.content = r.string("content");
    m.attachments = r.optList<Attachment>("attachments");
    m.route = r.optValue("route");
    m.activity = r.optValue("activity");
    m.pending = r.optBool("pending");
    m.error = r.optRecord<MessageError>("error");
    m.media = r.optRecord<Media>("media");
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
    Reader r(value);
    Chat c;
    c.id = r.string("id");
    c.title = r.string("title");
    c.createdAt = r.number("createdAt");
    c.updatedAt = r.number("updatedAt");
    c.messages = r.list<ChatMessage>("messages");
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
    QList<Chat> out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        auto chat = Chat::fromJson(element);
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
    constexpr quint64 highestFair = max - (max % n + 1) % n;
    QString id;
    id.reserve(12);
    while (id.size() < 12) {
        const quint64 word = QRandomGenerator::system()->generate64();
        if (word > highestFair)
            continue;
        id.append(QLatin1Char(alphabet[word % n]));
    }
    return id;
}

bool IDs::isSyncable(const QString& id) {
    if (id.size() < 4 || id.size() > 64)
        return false;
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
