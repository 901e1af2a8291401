#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace tesmor {

// True when every number in the value is finite. Qt writes NaN and infinities as null without
// complaint, which would corrupt a stored file or a request body while reporting success.
bool isJsonFinite(const QJsonValue& value);

// Compact JSON text of an object or array; throws EncodingError for a number JSON cannot hold
// or a value that is neither an object nor an array.
QByteArray encodeJson(const QJsonValue& value);

// Rounds a time to whole milliseconds since 1970.
double roundedMs(double ms);

} // namespace tesmor
