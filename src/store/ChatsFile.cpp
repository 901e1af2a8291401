#include "store/ChatsFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <algorithm>
#include <simdjson.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tesmor {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Builds the chats from the parsed document by the rules of the records' fromJson (see
// api/FieldReader.h): a required field must be there with its JSON type, an optional one is
// absent when missing or null, unknown keys are ignored, and any failure fails the whole file.
// Where the platform reader could see the file otherwise, `deferred` is set and the platform
// reader decides. A file that fails here is judged by the platform reader too: of a repeated
// key it reads only the last, which may be the good one.
class Decoder {
public:
    bool deferred = false;

    // The chats of `items` from `from` up to `to`.
    std::optional<QList<Chat>> chats(const std::vector<element>& items, size_t from, size_t to) {
        QList<Chat> out;
        out.reserve(qsizetype(to - from));
        for (size_t i = from; i < to; ++i) {
            Chat c;
            if (!chat(items[i], c))
                return std::nullopt;
            out.append(std::move(c));
        }
        return out;
    }

private:
    // One conversion from UTF-8. QString::fromUtf8 would drop a U+FEFF at the start as a
    // byte-order mark; inside a JSON text it is a character like any other.
    static QString text(std::string_view s) {
        if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            return decoder.decode(QByteArrayView(s.data(), qsizetype(s.size())));
        }
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }

    // A number as the platform reader holds it. A zero written with a fraction or an exponent
    // may be a number too small for a double, which the platform reader refuses and this parser
    // rounds to zero; the client never writes one, so such a file goes to the platform reader.
    bool number(element e, double& out) {
        switch (e.type()) {
        case element_type::INT64:
            out = double(int64_t(e));
            return true;
        case element_type::UINT64:
            out = double(uint64_t(e));
            return true;
        case element_type::DOUBLE:
            out = double(e);
            if (out == 0)
                deferred = true;
            return !deferred;
        default:
            return false;
        }
    }

    bool requiredText(element e, QString& out) {
        std::string_view s;
        if (e.get_string().get(s))
            return false;
        out = text(s);
        return true;
    }
    bool optionalText(element e, std::optional<QString>& out) {
        if (e.is_null()) {
            out.reset();
            return true;
        }
        std::string_view s;
        if (e.get_string().get(s))
            return false;
        out = text(s);
        return true;
    }
    bool optionalBool(element e, std::optional<bool>& out) {
        if (e.is_null()) {
            out.reset();
            return true;
        }
        bool b = false;
        if (e.get_bool().get(b))
            return false;
        out = b;
        return true;
    }
    bool optionalNumber(element e, std::optional<double>& out) {
        if (e.is_null()) {
            out.reset();
            return true;
        }
        double d = 0;
        if (!number(e, d))
            return false;
        out = d;
        return true;
    }
    // Any value but null, as the platform reader builds it.
    bool optionalValue(element e, std::optional<QJsonValue>& out) {
        if (e.is_null()) {
            out.reset();
            return true;
        }
        QJsonValue v;
        if (!value(e, v))
            return false;
        out = std::move(v);
        return true;
    }
    bool value(element e, QJsonValue& out) {
        switch (e.type()) {
        case element_type::NULL_VALUE:
            out = QJsonValue(QJsonValue::Null);
            return true;
        case element_type::BOOL:
            out = bool(e);
            return true;
        case element_type::INT64:
            // Whole numbers that fit stay whole, as the platform reader keeps them.
            out = qint64(int64_t(e));
            return true;
        case element_type::UINT64:
        case element_type::DOUBLE: {
            double d = 0;
            if (!number(e, d))
                return false;
            out = d;
            return true;
        }
        case element_type::STRING:
            out = text(std::string_view(e));
            return true;
        case element_type::ARRAY: {
            QJsonArray a;
            for (element item : array(e)) {
                QJsonValue v;
                if (!value(item, v))
                    return false;
                a.append(v);
            }
            out = a;
            return true;
        }
        case element_type::OBJECT: {
            QJsonObject o;
            for (auto member : object(e)) {
                QJsonValue v;
                if (!value(member.value, v))
                    return false;
                o.insert(text(member.key), v); // a repeated key: the last one wins, as there
            }
            out = o;
            return true;
        }
        }
        return false;
    }
    // What an unknown key holds is ignored, but the platform reader refuses a whole file for a
    // number it cannot hold wherever it stands.
    void check(element e) {
        switch (e.type()) {
        case element_type::DOUBLE: {
            double d = 0;
            number(e, d);
            return;
        }
        case element_type::ARRAY:
            for (element item : array(e))
                check(item);
            return;
        case element_type::OBJECT:
            for (auto member : object(e))
                check(member.value);
            return;
        default:
            return;
        }
    }

    // Each record: its fields by key, in the order they stand, so that of a repeated key the
    // last one counts, as with the platform reader.
    template <typename Field> bool fields(element e, Field&& field) {
        object o;
        if (e.get_object().get(o))
            return false;
        for (auto member : o) {
            const int known = field(member.key, member.value);
            if (known < 0)
                return false;
            if (known == 0)
                check(member.value);
            if (deferred)
                return false;
        }
        return true;
    }
    // field() returns -1 for a bad value, 1 for a known key read well, 0 for an unknown key.
    static int known(bool ok) { return ok ? 1 : -1; }

    bool attachment(element e, Attachment& a) {
        bool name = false, type = false;
        const bool ok = fields(e, [&](std::string_view k, element v) {
            if (k == "name")
                return name = true, known(requiredText(v, a.name));
            if (k == "mediaType")
                return type = true, known(requiredText(v, a.mediaType));
            if (k == "dataUrl")
                return known(optionalText(v, a.dataUrl));
            if (k == "fileId")
                return known(optionalText(v, a.fileId));
            if (k == "dropped")
                return known(optionalBool(v, a.dropped));
            return 0;
        });
        return ok && name && type;
    }

    bool media(element e, Media& m) {
        bool type = false;
        const bool ok = fields(e, [&](std::string_view k, element v) {
            if (k == "type")
                return type = true, known(requiredText(v, m.type));
            if (k == "url")
                return known(optionalText(v, m.url));
            if (k == "prompt")
                return known(optionalText(v, m.prompt));
            if (k == "status")
                return known(optionalText(v, m.status));
            if (k == "model")
                return known(optionalText(v, m.model));
            if (k == "operation")
                return known(optionalValue(v, m.operation));
            if (k == "message")
                return known(optionalText(v, m.message));
            if (k == "dropped")
                return known(optionalBool(v, m.dropped));
            if (k == "fileId")
                return known(optionalText(v, m.fileId));
            if (k == "mediaType")
                return known(optionalText(v, m.mediaType));
            if (k == "job")
                return known(optionalText(v, m.job));
            if (k == "requestId")
                return known(optionalText(v, m.requestId));
            if (k == "lyrics")
                return known(optionalText(v, m.lyrics));
            if (k == "startedAt")
                return known(optionalNumber(v, m.startedAt));
            return 0;
        });
        return ok && type;
    }

    bool error(element e, MessageError& err) {
        bool message = false;
        const bool ok = fields(e, [&](std::string_view k, element v) {
            if (k == "code")
                return known(optionalText(v, err.code));
            if (k == "message")
                return message = true, known(requiredText(v, err.message));
            return 0;
        });
        return ok && message;
    }

    bool attachments(element v, std::optional<QList<Attachment>>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        array a;
        if (v.get_array().get(a))
            return false;
        QList<Attachment> list;
        list.reserve(qsizetype(a.size()));
        for (element item : a) {
            Attachment at;
            if (!attachment(item, at))
                return false;
            list.append(std::move(at));
        }
        out = std::move(list);
        return true;
    }

    template <typename T, typename Read> bool optionalRecord(element v, std::optional<T>& out, Read read) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        T record;
        if (!(this->*read)(v, record))
            return false;
        out = std::move(record);
        return true;
    }

    bool message(element e, ChatMessage& m) {
        bool id = false, role = false, content = false;
        const bool ok = fields(e, [&](std::string_view k, element v) {
            if (k == "id")
                return id = true, known(requiredText(v, m.id));
            if (k == "role")
                return role = true, known(requiredText(v, m.role));
            if (k == "content")
                return content = true, known(requiredText(v, m.content));
            if (k == "attachments")
                return known(attachments(v, m.attachments));
            if (k == "route")
                return known(optionalValue(v, m.route));
            if (k == "activity")
                return known(optionalValue(v, m.activity));
            if (k == "pending")
                return known(optionalBool(v, m.pending));
            if (k == "error")
                return known(optionalRecord(v, m.error, &Decoder::error));
            if (k == "media")
                return known(optionalRecord(v, m.media, &Decoder::media));
            return 0;
        });
        return ok && id && role && content;
    }

    bool chat(element e, Chat& c) {
        bool id = false, title = false, created = false, updated = false, messages = false;
        const bool ok = fields(e, [&](std::string_view k, element v) {
            if (k == "id")
                return id = true, known(requiredText(v, c.id));
            if (k == "title")
                return title = true, known(requiredText(v, c.title));
            if (k == "createdAt")
                return created = true, known(number(v, c.createdAt));
            if (k == "updatedAt")
                return updated = true, known(number(v, c.updatedAt));
            if (k == "messages") {
                messages = true;
                array a;
                if (v.get_array().get(a))
                    return known(false);
                c.messages.clear();
                c.messages.reserve(qsizetype(a.size()));
                for (element item : a) {
                    ChatMessage m;
                    if (!message(item, m))
                        return known(false);
                    c.messages.append(std::move(m));
                }
                return known(true);
            }
            return 0;
        });
        return ok && id && title && created && updated && messages;
    }
};

// The chats of the parsed list. A large account's are built on several threads at once, each
// from its own stretch of the list (the parsed document is only read): the building, not the
// parse, is most of a load. `deferred`: some stretch wants the platform reader to decide.
std::optional<QList<Chat>> decodeChats(element root, bool* deferred) {
    array list;
    if (root.get_array().get(list))
        return std::nullopt;
    std::vector<element> items;
    items.reserve(list.size());
    for (element e : list)
        items.push_back(e);
    const size_t n = items.size();
    constexpr size_t chatsPerThread = 500;
    const size_t threads =
        std::clamp<size_t>(std::min<size_t>(n / chatsPerThread, std::thread::hardware_concurrency()), 1, 4);
    struct Stretch {
        std::optional<QList<Chat>> chats;
        bool deferred = false;
    };
    std::vector<Stretch> stretches(threads);
    const auto build = [&](size_t t) {
        Decoder decoder;
        stretches[t].chats = decoder.chats(items, n * t / threads, n * (t + 1) / threads);
        stretches[t].deferred = decoder.deferred;
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(build, t);
    build(0);
    for (std::thread& helper : helpers)
        helper.join();
    QList<Chat> out;
    out.reserve(qsizetype(n));
    for (Stretch& stretch : stretches) {
        *deferred = *deferred || stretch.deferred;
        if (!stretch.chats)
            return std::nullopt;
        for (Chat& c : *stretch.chats)
            out.append(std::move(c));
    }
    return out;
}

} // namespace

qsizetype chatsFilePadding() {
    return qsizetype(simdjson::SIMDJSON_PADDING);
}

ChatsFileReading readChatsFileWithPlatformReader(const QByteArray& bytes) {
    ChatsFileReading reading;
    reading.platformReader = true;
    QElapsedTimer t;
    t.start();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    reading.parseMs = msSince(t);
    if (parseError.error != QJsonParseError::NoError) {
        reading.error = parseError.errorString();
        return reading;
    }
    t.restart();
    reading.chats = doc.isArray() ? chatsFromJson(doc.array()) : std::nullopt;
    reading.decodeMs = msSince(t);
    if (!reading.chats)
        reading.error = QStringLiteral("not a list of chats");
    return reading;
}

namespace {

// `padded`: the bytes after the end, as many as the parser may read, can be read.
ChatsFileReading readChatsFileIn(const QByteArray& bytes, bool padded) {
    QElapsedTimer t;
    t.start();
    // The platform reader skips a byte-order mark at the start of the file.
    qsizetype start = 0;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        start = 3;
    simdjson::dom::parser parser;
    element root;
    const auto failed =
        parser.parse(bytes.constData() + start, size_t(bytes.size() - start), !padded).get(root);
    const double parseMs = msSince(t);
    // Refused here: the platform reader is more lenient in places (a raw tab in a text, a lone
    // surrogate, a number too long for 64 bits), and it decides.
    if (failed)
        return readChatsFileWithPlatformReader(bytes);
    t.restart();
    bool deferred = false;
    std::optional<QList<Chat>> chats = decodeChats(root, &deferred);
    if (!chats || deferred)
        return readChatsFileWithPlatformReader(bytes);
    ChatsFileReading reading;
    reading.chats = std::move(chats);
    reading.parseMs = parseMs;
    reading.decodeMs = msSince(t);
    return reading;
}

} // namespace

ChatsFileReading readChatsFile(const QByteArray& bytes) {
    return readChatsFileIn(bytes, bytes.capacity() - bytes.size() >= chatsFilePadding());
}

// The file is mapped rather than read: tens of megabytes are neither copied nor given fresh
// memory, which in a process just started costs as much as the parse. The parser reads a little
// beyond the end, which the mapping's last page holds (as zeros) unless the file ends too close
// to a page's end; then it is read into memory.
ChatsFileReading readChatsFileAt(const QString& path) {
    QFile file(path);
    ChatsFileReading reading;
    if (!file.open(QIODevice::ReadOnly)) {
        reading.error = file.errorString();
        return reading;
    }
    const qint64 size = file.size();
    const qint64 page = qint64(sysconf(_SC_PAGESIZE));
    const qint64 left = size % page;
    if (size > 0 && left != 0 && page - left >= chatsFilePadding()) {
        if (const uchar* mapped = file.map(0, size)) {
            const QByteArray bytes =
                QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
            reading = readChatsFileIn(bytes, true);
            file.unmap(const_cast<uchar*>(mapped));
            return reading;
        }
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + chatsFilePadding());
    bytes.resize(qsizetype(size));
    if (file.read(bytes.data(), size) != size) {
        reading.error = file.errorString();
        return reading;
    }
    return readChatsFileIn(bytes, true);
}

} // namespace tesmor
