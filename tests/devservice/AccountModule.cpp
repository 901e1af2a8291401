/*
 * Answers the account requests from state held in memory, keyed by account id; an account comes
 * into being with its default values the first time it is looked up. The install step wraps the
 * handlers so that they run with an account present, while the checkout page finds its account
 * through the session in its address. Credits are added when that page is opened and taken when
 * another module calls spend. The three enabled flags are read on each request, so a test can
 * switch a feature off while the service runs.
 */
#include "AccountModule.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace {

DevReply unauthorized() {
    return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}});
}
DevReply badRequest(const QString& why) {
    return DevReply::json(400, QJsonObject{{"error", why}});
}

// Gives two hex characters a byte, so 16 bytes make 32 characters. The buffer is filled in whole
// 32-bit words, so the count must be a multiple of 4 or the last bytes stay unset.
QString randomText(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

} // namespace

void AccountModule::install(DevService& service) {
    m_service = &service;
    // Answers 401 before the handler runs when the request has no account. The handlers wrapped
    // here dereference request.account without a check, so a new one that does the same must be
    // registered through this too.
    const auto signedIn = [this](DevReply (AccountModule::*handler)(const DevRequest&)) {
        return
            [this, handler](const DevRequest& r) { return r.account ? (this->*handler)(r) : unauthorized(); };
    };
    service.route("GET", "/api/billing", signedIn(&AccountModule::billing));
    service.route("POST", "/api/billing", signedIn(&AccountModule::checkout));
    // Registered without the sign-in check: the checkout session decides whose balance grows.
    service.route("GET", "/checkout", [this](const DevRequest& r) { return checkoutPage(r); });
    service.route("GET", "/api/keys", signedIn(&AccountModule::listKeys));
    service.route("POST", "/api/keys", signedIn(&AccountModule::createKey));
    service.route("DELETE", "/api/keys", signedIn(&AccountModule::revokeKey));
    service.route("GET", "/api/routes", [](const DevRequest& r) {
        return r.account ? DevReply::json(200, QJsonObject{{"pool", poolModels()}}) : unauthorized();
    });
    service.route("GET", "/api/settings", signedIn(&AccountModule::settings));
    service.route("PUT", "/api/settings", signedIn(&AccountModule::saveSettings));
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")})
        service.route(method, "/api/unfurl*", signedIn(&AccountModule::unfurl));
}

// With billing off this succeeds and leaves the balance alone. A new account can spend its whole
// 5000 at once, which leaves 0, and the next call for even one credit returns false.
bool AccountModule::spend(const QString& account, qint64 credits) {
    if (!billingEnabled)
        return true;
    Account& a = m_accounts[account];
    if (a.balance < credits)
        return false;
    a.balance -= credits;
    return true;
}

// ---- Billing ----

DevReply AccountModule::billing(const DevRequest& request) {
    if (!billingEnabled)
        return DevReply::json(200, QJsonObject{{"enabled", false}});
    return DevReply::json(200, QJsonObject{{"enabled", true},
                                           {"balance", double(m_accounts[*request.account].balance)},
                                           {"creditUsd", creditUsd}});
}

DevReply AccountModule::checkout(const DevRequest& request) {
    const QJsonObject in = request.json().toObject();
    const QJsonValue credits = in.value("credits");
    static const QList<qint64> packs{5000, 10000, 25000, 50000, 100000};
    // The cast drops the fraction, so 5000.5 would pass as the 5000 pack; comparing the number
    // with its whole part turns it away.
    if (!credits.isDouble() || !packs.contains(qint64(credits.toDouble())) ||
        double(qint64(credits.toDouble())) != credits.toDouble())
        return badRequest("Pick one of the credit packs.");
    if (!billingEnabled)
        return badRequest("Billing is not enabled here.");
    const QString session = randomText(16);
    // Only notes what is to be paid. The balance stays as it is until the checkout page is opened
    // with this session.
    m_checkouts.insert(session, {*request.account, qint64(credits.toDouble())});
    return DevReply::json(200,
                          QJsonObject{{"url", m_service->url("/checkout?session=" + session).toString()}});
}

// The page the browser opens: paying is pretend, the credits arrive at once.
DevReply AccountModule::checkoutPage(const DevRequest& request) {
    const auto it = m_checkouts.constFind(request.query.queryItemValue("session"));
    if (it == m_checkouts.cend())
        return DevReply::text(404, "<!doctype html><title>Checkout</title><p>This checkout has expired.</p>",
                              "text/html; charset=utf-8");
    m_accounts[it->first].balance += it->second;
    // Copied because the reply below still needs the amount after the entry is erased.
    const qint64 credits = it->second;
    // A session pays out once: loading the same page again finds no entry and gets the 404 above.
    m_checkouts.erase(it);
    return DevReply::text(200,
                          "<!doctype html><title>Checkout</title><p>" + QByteArray::number(credits) +
                              " credits were added. You can return to Tesmor.</p>",
                          "text/html; charset=utf-8");
}

// ---- Keys ----

DevReply AccountModule::listKeys(const DevRequest& request) {
    if (!keysEnabled)
        return DevReply::json(200, QJsonObject{{"keys", QJsonArray()}, {"enabled", false}});
    QJsonArray keys;
    // Revoked keys stay in the list and are told apart by their revokedAt. The prefix is the fixed
    // "tsm_" and the first six random characters, enough to recognise a key without giving it
    // away.
    for (const Key& k : m_accounts[*request.account].keys) {
        QJsonObject o{
            {"id", k.id}, {"name", k.name}, {"prefix", k.secret.left(10)}, {"createdAt", k.createdAt}};
        if (k.revokedAt)
            o.insert("revokedAt", *k.revokedAt);
        keys.append(o);
    }
    return DevReply::json(200, QJsonObject{{"keys", keys}, {"enabled", true}});
}

DevReply AccountModule::createKey(const DevRequest& request) {
    if (!keysEnabled)
        return DevReply::json(503, QJsonObject{{"error", "Key storage is not configured."}});
    const QJsonValue name = request.json().toObject().value("name");
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return badRequest("A key needs a name.");
    // The counter is shared by all accounts, so an id is not repeated between them: if one account
    // gets key_1, the next key made by anyone is key_2.
    Key key{QStringLiteral("key_%1").arg(++m_nextKey), name.toString(), "tsm_" + randomText(24),
            m_service->nowMs(), std::nullopt};
    m_accounts[*request.account].keys.append(key);
    // This is the one reply that carries the whole secret; the list shows just its prefix.
    return DevReply::json(
        200, QJsonObject{{"key", QJsonObject{{"id", key.id}, {"name", key.name}, {"secret", key.secret}}}});
}

DevReply AccountModule::revokeKey(const DevRequest& request) {
    const QJsonValue id = request.json().toObject().value("id");
    if (!id.isString())
        return badRequest("Say which key to revoke.");
    // Searches the caller's own keys, so the id of another account's key gets the same 404 as an
    // unknown one.
    for (Key& k : m_accounts[*request.account].keys) {
        if (k.id != id.toString())
            continue;
        // Revoking a key again keeps the time of the first call and still answers 204.
        if (!k.revokedAt)
            k.revokedAt = m_service->nowMs();
        return DevReply::empty(204);
    }
    return DevReply::json(404, QJsonObject{{"error", "Key not found"}});
}

// ---- Pool and settings ----

QJsonArray AccountModule::poolModels() {
    // The samples, ttft and error rate are fixed figures that do not change with use. They include
    // a model with a high error rate and one with no samples at all, so a client meets both cases.
    const auto model = [](const char* id, const char* name, const char* lab, int samples, double ttft,
                          double errors) {
        return QJsonObject{
            {"id", id},
            {"name", name},
            {"lab", lab},
            {"health", QJsonObject{{"samples", samples}, {"ttft", ttft}, {"errorRate", errors}}}};
    };
    return {model("dev-swift", "Dev Swift", "Dev Labs", 120, 310, 0.01),
            model("dev-deep", "Dev Deep", "Dev Labs", 45, 980, 0.05),
            model("dev-flaky", "Dev Flaky", "Elsewhere", 12, 1500, 0.5),
            model("dev-new", "Dev New", "Elsewhere", 0, 0, 0),
            model("dev-pixel", "Dev Pixel", "Dev Labs", 30, 2000, 0.02)};
}

QJsonArray AccountModule::modelOptions() {
    // One option can stand for several model ids, as "deep" does for two. The list is kept by hand
    // apart from the pool: dev-new is only in the pool, and dev-reel and dev-tune are only here.
    const auto option = [](const char* id, QStringList ids, const char* name, const char* lab,
                           const char* kind) {
        return QJsonObject{{"id", id},
                           {"ids", QJsonArray::fromStringList(ids)},
                           {"name", name},
                           {"lab", lab},
                           {"kind", kind}};
    };
    return {option("swift", {"dev-swift"}, "Dev Swift", "Dev Labs", "chat"),
            option("deep", {"dev-deep", "dev-deep-mini"}, "Dev Deep", "Dev Labs", "chat"),
            option("flaky", {"dev-flaky"}, "Dev Flaky", "Elsewhere", "chat"),
            option("pixel", {"dev-pixel"}, "Dev Pixel", "Dev Labs", "image"),
            option("reel", {"dev-reel"}, "Dev Reel", "Dev Labs", "video"),
            option("tune", {"dev-tune"}, "Dev Tune", "Elsewhere", "music")};
}

namespace {
// Shared by reading and saving, so both replies give the settings in the same shape.
QJsonObject settingsOf(const AccountModule::Account& a) {
    return {{"anonymize", a.anonymize}, {"disabledModels", QJsonArray::fromStringList(a.disabledModels)}};
}
} // namespace

// The stored values are sent even when saving is switched off; the enabled flag tells the client
// which it is.
DevReply AccountModule::settings(const DevRequest& request) {
    return DevReply::json(200, QJsonObject{{"settings", settingsOf(m_accounts[*request.account])},
                                           {"models", modelOptions()},
                                           {"anonymizeCredits", double(anonymizeCredits)},
                                           {"enabled", settingsEnabled}});
}

DevReply AccountModule::saveSettings(const DevRequest& request) {
    if (!settingsEnabled)
        return DevReply::json(503, QJsonObject{{"error", "Settings can’t be saved here."}});
    const QJsonValue body = request.json();
    if (!body.isObject())
        return badRequest("Settings must be a JSON object.");
    const QJsonObject in = body.toObject();
    // Both fields are read into optionals and checked before the account is touched, so a bad
    // request changes nothing: a valid anonymize next to a disabledModels of [1] gets a 400 and
    // neither is stored. A field left out keeps its value, while an empty list enables every model
    // again.
    std::optional<bool> anonymize;
    std::optional<QStringList> disabled;
    if (in.contains("anonymize")) {
        if (!in.value("anonymize").isBool())
            return badRequest("anonymize must be true or false.");
        anonymize = in.value("anonymize").toBool();
    }
    if (in.contains("disabledModels")) {
        if (!in.value("disabledModels").isArray())
            return badRequest("disabledModels must be a list of model ids.");
        QStringList ids;
        for (const QJsonValue& v : in.value("disabledModels").toArray()) {
            if (!v.isString())
                return badRequest("disabledModels must be a list of model ids.");
            ids.append(v.toString());
        }
        disabled = ids;
    }
    Account& a = m_accounts[*request.account];
    if (anonymize)
        a.anonymize = *anonymize;
    if (disabled)
        a.disabledModels = *disabled;
    return DevReply::json(200, QJsonObject{{"settings", settingsOf(a)}});
}

// ---- Unfurl ----

// Link previews for the renderer page: "/api/unfurl?url=" gives a title and the address back.
DevReply AccountModule::unfurl(const DevRequest& request) {
    // The route is registered with a trailing star, so the exact path is checked here.
    if (request.path != "/api/unfurl")
        return DevReply::json(404, QJsonObject{{"error", "Not found"}});
    const QUrl url(request.query.queryItemValue("url", QUrl::FullyDecoded), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty())
        return badRequest("Give an http or https address.");
    // The page itself is not fetched: the title, description and site name are all made from the
    // host, so the same address gives the same preview each time.
    return DevReply::json(200, QJsonObject{{"url", url.toString()},
                                           {"title", url.host()},
                                           {"description", "A page on " + url.host()},
                                           {"siteName", url.host()}});
}
