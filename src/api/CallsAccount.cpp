// The account calls: billing and checkout, API keys, the routing pool, settings, and the
// renderer page's pass-through.

#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "support/Utf8.h"

#include <QJsonArray>

namespace tesmor {

using detail::FieldReader;

namespace {

template <typename T> T decodeRecord(const QByteArray& body) {
    auto record = T::fromJson(detail::parseObject(body));
    if (!record)
        detail::throwUnreadable();
    return std::move(*record);
}

} // namespace

QCoro::Task<Billing> TesmorAPI::billing(bool fresh, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(
        fresh ? QStringLiteral("/api/billing?fresh") : QStringLiteral("/api/billing"), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    co_return decodeRecord<Billing>(reply.body);
}

QCoro::Task<QUrl> TesmorAPI::checkout(int credits, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    const QJsonObject body{{QStringLiteral("credits"), credits},
                           {QStringLiteral("returnTo"), QStringLiteral("/chat")}};
    HttpRequest request = co_await self.request(QStringLiteral("/api/billing"), "POST", body);
    const HttpReply reply = co_await data(std::move(request), cancel);
    const QJsonValue url = detail::parseJson(reply.body).toObject().value(QStringLiteral("url"));
    // The address is opened in the user's browser, so only a web page will do.
    const QUrl page(url.toString(), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    if (!url.isString() || url.toString().isEmpty() || !page.isValid() ||
        (scheme != u"https" && scheme != u"http") || page.host().isEmpty())
        throw APIError(502, std::nullopt, QStringLiteral("Could not start checkout."));
    co_return page;
}

QCoro::Task<KeyList> TesmorAPI::listKeys(CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/keys"), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    FieldReader r(detail::parseObject(reply.body));
    KeyList out;
    out.keys = r.list<APIKey>(u"keys");
    out.enabled = r.optBool(u"enabled").value_or(true);
    if (!r.ok())
        detail::throwUnreadable();
    co_return out;
}

QCoro::Task<NewAPIKey> TesmorAPI::createKey(QString name, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    const QJsonObject body{{QStringLiteral("name"), name}};
    HttpRequest request = co_await self.request(QStringLiteral("/api/keys"), "POST", body);
    const HttpReply reply = co_await data(std::move(request), cancel);
    FieldReader r(detail::parseObject(reply.body));
    NewAPIKey key = r.record<NewAPIKey>(u"key");
    if (!r.ok())
        detail::throwUnreadable();
    co_return key;
}

QCoro::Task<void> TesmorAPI::revokeKey(QString id, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // The id travels in the body of the DELETE, not in the address.
    const QJsonObject body{{QStringLiteral("id"), id}};
    HttpRequest request = co_await self.request(QStringLiteral("/api/keys"), "DELETE", body);
    co_await data(std::move(request), cancel);
}

QCoro::Task<QList<PoolModel>> TesmorAPI::pool(CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/routes"), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    FieldReader r(detail::parseObject(reply.body));
    QList<PoolModel> models = r.list<PoolModel>(u"pool");
    if (!r.ok())
        detail::throwUnreadable();
    co_return models;
}

QCoro::Task<SettingsReply> TesmorAPI::settings(CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/settings"), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    co_return decodeRecord<SettingsReply>(reply.body);
}

QCoro::Task<AccountSettings> TesmorAPI::saveSettings(std::optional<bool> anonymize,
                                                     std::optional<QStringList> disabledModels,
                                                     CancellationToken cancel) const {
    const TesmorAPI self = *this;
    QJsonObject body;
    if (anonymize)
        body.insert(QStringLiteral("anonymize"), *anonymize);
    if (disabledModels)
        body.insert(QStringLiteral("disabledModels"), QJsonArray::fromStringList(*disabledModels));
    HttpRequest request = co_await self.request(QStringLiteral("/api/settings"), "PUT", body);
    const HttpReply reply = co_await data(std::move(request), cancel);
    FieldReader r(detail::parseObject(reply.body));
    AccountSettings stored = r.record<AccountSettings>(u"settings");
    if (!r.ok())
        detail::throwUnreadable();
    co_return stored;
}

// ---- Pass-through ----

namespace {

PassthroughResult refused() {
    return {403, QStringLiteral(R"({"error":"Not allowed"})"), QStringLiteral("application/json")};
}

PassthroughResult offline() {
    return {502, QStringLiteral(R"({"error":"Offline"})"), QStringLiteral("application/json")};
}

const QString unfurlPrefix = QStringLiteral("/api/unfurl");

// The address a page path really reaches, when it stays within "/api/unfurl" on the service's
// own origin. The prefix is tested on the resolved address, after dot segments (plain or
// percent-encoded) are gone: on the raw text, "/api/unfurl/../keys" would reach the keys
// endpoint with the user's token.
std::optional<QUrl> unfurlAddress(const QUrl& base, const QString& path) {
    if (!path.startsWith(unfurlPrefix))
        return std::nullopt;
    const QUrl relative(path);
    if (!relative.isValid() || !relative.scheme().isEmpty() || !relative.authority().isEmpty())
        return std::nullopt;
    const QUrl url = base.resolved(relative);
    if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host() ||
        url.port() != base.port() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString encoded = url.path(QUrl::FullyEncoded);
    if (!encoded.startsWith(unfurlPrefix))
        return std::nullopt;
    // An encoded slash or a backslash would let the service see segments we did not check.
    if (encoded.contains(QLatin1String("%2f"), Qt::CaseInsensitive) ||
        encoded.contains(QLatin1String("%5c"), Qt::CaseInsensitive) || encoded.contains(u'\\'))
        return std::nullopt;
    for (const QString& segment : url.path(QUrl::FullyDecoded).split(u'/'))
        if (segment == u"." || segment == u"..")
            return std::nullopt;
    return url;
}

} // namespace

QCoro::Task<PassthroughResult> TesmorAPI::passthrough(QString path, QString method,
                                                      std::optional<QString> body,
                                                      CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // The method goes into the request line as it is; anything but an HTTP token (a CR or LF in
    // particular) could smuggle a second request.
    const QByteArray verb = method.toUtf8();
    if (!net::isMethodToken(verb))
        co_return refused();
    const std::optional<QUrl> address = unfurlAddress(self.base, path);
    if (!address)
        co_return refused();

    HttpReply reply;
    try {
        std::optional<QByteArray> bytes;
        if (body)
            bytes = body->toUtf8();
        HttpRequest request = co_await self.request(path, verb, std::nullopt, bytes);
        // The frame resolves the path the same way; send only what was checked.
        if (request.url != *address)
            co_return refused();
        reply = co_await net::send(std::move(request), cancel);
    } catch (...) {
        co_return offline();
    }
    QString type = QStringLiteral("application/json");
    if (reply.hasHeader("Content-Type"))
        type = QString::fromUtf8(reply.header("Content-Type"));
    co_return PassthroughResult{reply.status, textFromUtf8(reply.body), type};
}

} // namespace tesmor
