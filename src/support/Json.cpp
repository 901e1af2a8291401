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
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    throw EncodingError(QStringLiteral("Only an object or an array can be written as a JSON document."));
}

double roundedMs(double ms) {
    return std::round(ms);
}

} // namespace tesmor
