#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <optional>

namespace tesmor {

namespace detail {

// A reply body read as JSON, as the platform reader takes it (an object or an array at the top);
// throws DecodingError with the reader's complaint otherwise.
QJsonValue parseJson(const QByteArray& bytes);
// The body as a JSON object; throws DecodingError when it is not one.
QJsonObject parseObject(const QByteArray& bytes);
// Throws the DecodingError for a reply that does not have its record's shape.
[[noreturn]] void throwUnreadable();

// Reads the fields of one JSON object by the rules every record of the data model and the
// replies shares (they are set out at the top of Records.h): a required field must be there with
// its JSON type, an optional one is absent when missing or null, unknown keys are ignored. The
// first missing required field or wrongly typed field marks the reader failed; the values read
// after that are meaningless.
class FieldReader {
public:
    explicit FieldReader(const QJsonObject& object)
        : m_object(object) {}
    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    QString text(QStringView key);
    std::optional<QString> optText(QStringView key);
    double number(QStringView key);
    std::optional<double> optNumber(QStringView key);
    std::optional<qint64> optInteger(QStringView key); // a whole number within ±2^53
    bool boolean(QStringView key);
    std::optional<bool> optBool(QStringView key);
    QStringList textList(QStringView key);
    // Any JSON value but null; absent when missing or null.
    std::optional<QJsonValue> optValue(QStringView key);
    // A required value of any type, null included; marks failure when missing.
    QJsonValue value(QStringView key);

    // A required or optional list whose elements decode with T::fromJson.
    template <typename T> QList<T> list(QStringView key) {
        const QJsonValue v = m_object.value(key);
        if (!v.isArray()) {
            m_ok = false;
            return {};
        }
        return elements<T>(v.toArray());
    }
    template <typename T> std::optional<QList<T>> optList(QStringView key) {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isArray()) {
            m_ok = false;
            return std::nullopt;
        }
        return elements<T>(v.toArray());
    }
    // An optional nested record decoded with T::fromJson.
    template <typename T> std::optional<T> optRecord(QStringView key) {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        auto record = T::fromJson(v);
        if (!record)
            m_ok = false;
        return record;
    }
    template <typename T> T record(QStringView key) {
        auto r = T::fromJson(m_object.value(key));
        if (!r) {
            m_ok = false;
            return T{};
        }
        return *r;
    }

private:
    template <typename T> QList<T> elements(const QJsonArray& array) {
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

    QJsonObject m_object;
    bool m_ok = true;
};

// Writes an optional field only when present.
template <typename T> void putOpt(QJsonObject& object, const QString& key, const std::optional<T>& value) {
    if (value)
        object.insert(key, *value);
}

} // namespace detail

} // namespace tesmor
