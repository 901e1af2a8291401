/*
 * Turns reply bytes into JSON and reads typed fields out of an object. Bytes that don't parse
 * throw at once, but a field of the wrong type only clears m_ok and yields an empty value, so the
 * remaining fields can still be read. No reader sets m_ok back to true, so one bad field marks the
 * whole read, and a returned value means something only while m_ok holds.
 */
#include "api/FieldReader.h"

#include "support/Errors.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace tesmor {
namespace detail {

namespace {
bool isAbsent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}
} // namespace

QJsonValue parseJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(
            QStringLiteral("The service’s reply isn’t valid JSON (%1).").arg(error.errorString()));
    if (document.isArray())
        return document.array();
    // A parsed document is either an array or an object, so what is left here is an object; empty
    // input has already thrown as a parse error.
    return document.object();
}

QJsonObject parseObject(const QByteArray& bytes) {
    const QJsonValue value = parseJson(bytes);
    // An array is valid JSON but no record; throwUnreadable() never returns, so the conversion
    // below sees only objects.
    if (!value.isObject())
        throwUnreadable();
    return value.toObject();
}

void throwUnreadable() {
    throw DecodingError(QStringLiteral("The service’s reply couldn’t be read."));
}

// A missing or null field fails like a wrong type; an empty string is accepted.
QString FieldReader::text(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (!v.isString()) {
        m_ok = false;
        return {};
    }
    return v.toString();
}

std::optional<QString> FieldReader::optText(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString()) {
        m_ok = false;
        return std::nullopt;
    }
    return v.toString();
}

double FieldReader::number(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (!v.isDouble()) {
        m_ok = false;
        return 0;
    }
    return v.toDouble();
}

std::optional<double> FieldReader::optNumber(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isDouble()) {
        m_ok = false;
        return std::nullopt;
    }
    return v.toDouble();
}

std::optional<qint64> FieldReader::optInteger(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    const double d = v.toDouble();
    // Only a whole number a double holds exactly is an integer; 1.5 or 1e300 fail the record.
    if (!v.isDouble() || !std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) {
        m_ok = false;
        return std::nullopt;
    }
    return qint64(d);
}

bool FieldReader::boolean(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (!v.isBool()) {
        m_ok = false;
        return false;
    }
    return v.toBool();
}

std::optional<bool> FieldReader::optBool(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isBool()) {
        m_ok = false;
        return std::nullopt;
    }
    return v.toBool();
}

// One element that isn't text discards the whole list: ["a", 1] gives an empty list and clears
// m_ok, while [] gives an empty list and leaves it alone.
QStringList FieldReader::textList(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (!v.isArray()) {
        m_ok = false;
        return {};
    }
    QStringList out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isString()) {
            m_ok = false;
            return {};
        }
        out.append(element.toString());
    }
    return out;
}

std::optional<QJsonValue> FieldReader::optValue(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    return v;
}

// A null counts as present here and is returned as it is, unlike in optValue(), which treats it as
// absent.
QJsonValue FieldReader::value(QStringView key) {
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined())
        m_ok = false;
    return v;
}

} // namespace detail

} // namespace tesmor
