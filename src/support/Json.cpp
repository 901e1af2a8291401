#include "support/Json.h"

#include "support/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace tesmor {

bool isJsonFinite(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const auto array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return isJsonFinite(v); });
    }
    case QJsonValue::Object: {
        const auto object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& v) { return isJsonFinite(v); });
    }
    default:
        return true;
    }
}

QByteArray encodeJson(const QJsonValue& value) {
    if (!isJsonFinite(value))
        throw EncodingError(QStringLiteral("A number can’t be written as JSON."));
    QByteArray json;
    if (value.isObject())
        json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        throw EncodingError(QStringLiteral("Only an object or an array can be written as a JSON document."));
    // Qt writes U+FEFF as it is, and its reader drops one at the start of a string as if it were
    // a byte-order mark: a text beginning with one would lose it at the next load. Escaped, it
    // reads back as written (U+FEFF occurs only inside strings, so the escape is always in one).
    if (json.contains("\xEF\xBB\xBF"))
        json.replace("\xEF\xBB\xBF", "\\ufeff");
    return json;
}

double roundedMs(double ms) {
    return std::round(ms);
}

} // namespace tesmor
