/*
 * Turns the service's JSON replies into plain record values and reads numbers out of header text.
 * A strict reader refuses a value that is not an object, pulls its fields through one FieldReader,
 * and asks that reader once at the end whether they all fitted, so a half-filled record is never
 * returned. PoolModel and SettingsReply build on this by naming other records as field types.
 * JobStatus stands apart: it reads each member by hand and has no failing outcome.
 */
#include "api/Records.h"

#include "support/Errors.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

namespace tesmor {

using detail::FieldReader;

// Works on the view's own characters without a copy and accepts the text only if the number uses
// all of it. For example "+12" gives 12, while "12 ", " 12" and "+-12" give nothing.
template <typename Number> std::optional<Number> parseHeaderNumber(QByteArrayView text) {
    const char* begin = text.data();
    // A view need not end in a zero byte, so the end is taken from its size and bounds every read
    // below.
    const char* end = text.data() + text.size();
    // from_chars takes no "+", so strip exactly one, and only before a digit or a point.
    if (begin != end && *begin == '+') {
        ++begin;
        // from_chars accepts a minus by itself, so without this test "+-5" would pass as -5. A
        // lone "+" also stops here.
        if (begin == end || *begin == '-' || *begin == '+')
            return std::nullopt;
    }
    if (begin == end)
        return std::nullopt;
    Number value{};
    std::from_chars_result parsed;
    if constexpr (std::is_floating_point_v<Number>)
        parsed = std::from_chars(begin, end, value, std::chars_format::general);
    else
        parsed = std::from_chars(begin, end, value);
    // The error code catches text with no number and values out of range, such as
    // 9223372036854775808 for a qint64. The pointer test catches leftovers: "12ms" parses as 12
    // but stops at the "m".
    if (parsed.ec != std::errc() || parsed.ptr != end)
        return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        // from_chars reads "inf" and "nan" as valid doubles, so the syntax check above lets them
        // through.
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return value;
}

// The template's body lives in this source file, so other files can link only to the types
// instantiated here. Another number type needs its own line.
template std::optional<double> parseHeaderNumber<double>(QByteArrayView text);
template std::optional<qint64> parseHeaderNumber<qint64>(QByteArrayView text);

std::optional<ChatListEntry> ChatListEntry::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    ChatListEntry e;
    e.id = r.text(u"id");
    e.title = r.optText(u"title");
    e.updatedAt = r.number(u"updatedAt");
    e.deleted = r.optBool(u"deleted");
    // One check covers all the reads above it, so a new field has to be read before this point.
    if (!r.ok())
        return std::nullopt;
    return e;
}

// Gives a usable status for whatever object arrives. For example {"status": 5, "url": "x"} becomes
// status "pending" with url "x".
JobStatus JobStatus::fromObject(const QJsonObject& object) {
    const auto textOf = [&](QStringView key) -> std::optional<QString> {
        const QJsonValue v = object.value(key);
        if (v.isString())
            return v.toString();
        return std::nullopt;
    };
    JobStatus s;
    // Only a missing or non-string status becomes "pending"; an unfamiliar string is kept as it
    // came.
    s.status = textOf(u"status").value_or(QStringLiteral("pending"));
    s.fileId = textOf(u"fileId");
    s.url = textOf(u"url");
    s.mediaType = textOf(u"mediaType");
    s.lyrics = textOf(u"lyrics");
    s.message = textOf(u"message");
    return s;
}

std::optional<Billing> Billing::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    Billing b;
    b.enabled = r.boolean(u"enabled");
    b.balance = r.optInteger(u"balance");
    b.creditUsd = r.optNumber(u"creditUsd");
    b.error = r.optText(u"error");
    if (!r.ok())
        return std::nullopt;
    return b;
}

std::optional<APIKey> APIKey::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    APIKey k;
    k.id = r.text(u"id");
    k.name = r.text(u"name");
    k.prefix = r.text(u"prefix");
    k.createdAt = r.number(u"createdAt");
    k.revokedAt = r.optNumber(u"revokedAt");
    k.lastUsedAt = r.optNumber(u"lastUsedAt");
    if (!r.ok())
        return std::nullopt;
    return k;
}

std::optional<NewAPIKey> NewAPIKey::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    NewAPIKey k;
    k.id = r.optText(u"id");
    k.name = r.optText(u"name");
    // The secret is the one required field here: a reply without it is useless, while a missing id
    // or name is tolerated.
    k.secret = r.text(u"secret");
    if (!r.ok())
        return std::nullopt;
    return k;
}

std::optional<PoolModel::Health> PoolModel::Health::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    Health h;
    h.samples = r.optInteger(u"samples");
    h.ttft = r.optNumber(u"ttft");
    h.errorRate = r.optNumber(u"errorRate");
    if (!r.ok())
        return std::nullopt;
    return h;
}

std::optional<PoolModel> PoolModel::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    PoolModel m;
    m.id = r.text(u"id");
    m.name = r.text(u"name");
    m.lab = r.optText(u"lab");
    // A model without health is still a good record, and the nested reader applies the same rules
    // to the inner object.
    m.health = r.optRecord<Health>(u"health");
    if (!r.ok())
        return std::nullopt;
    return m;
}

std::optional<ModelOption> ModelOption::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    ModelOption o;
    o.id = r.text(u"id");
    o.ids = r.textList(u"ids");
    o.name = r.text(u"name");
    o.lab = r.optText(u"lab");
    o.kind = r.text(u"kind");
    if (!r.ok())
        return std::nullopt;
    return o;
}

// Writes an empty list as [] instead of leaving the key out, which matters because fromJson()
// below requires both keys.
QJsonObject AccountSettings::toJson() const {
    return {{QStringLiteral("anonymize"), anonymize},
            {QStringLiteral("disabledModels"), QJsonArray::fromStringList(disabledModels)}};
}

std::optional<AccountSettings> AccountSettings::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    AccountSettings s;
    s.anonymize = r.boolean(u"anonymize");
    s.disabledModels = r.textList(u"disabledModels");
    if (!r.ok())
        return std::nullopt;
    return s;
}

std::optional<SettingsReply> SettingsReply::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    FieldReader r(value.toObject());
    SettingsReply s;
    // The settings and the model list are both required; the two fields after them may be absent.
    s.settings = r.record<AccountSettings>(u"settings");
    s.models = r.list<ModelOption>(u"models");
    s.anonymizeCredits = r.optInteger(u"anonymizeCredits");
    s.enabled = r.optBool(u"enabled");
    if (!r.ok())
        return std::nullopt;
    return s;
}

} // namespace tesmor
