/*
 * Holds the three service addresses in one shared record, next to fixed build values and lists.
 * The address getters return copies of whatever that record holds at the time, so a QUrl fetched
 * earlier doesn't follow a later change. Both applyEnvironment() and setAddresses() replace the
 * record as a whole.
 */
#include "api/Config.h"

#include <QHostAddress>
#include <QProcessEnvironment>

namespace tesmor::Config {

namespace {

struct Addresses {
    QUrl base{QStringLiteral(TESMOR_BASE_URL)};
    QUrl issuer{QStringLiteral(TESMOR_ISSUER_URL)};
    QUrl authorize{QStringLiteral(TESMOR_AUTHORIZE_URL)};
};

// Built on first use from the compiled-in defaults; the same record then lasts for the rest of the
// process.
Addresses& addresses() {
    static Addresses values;
    return values;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl baseURL() {
    return addresses().base;
}
QUrl issuer() {
    return addresses().issuer;
}
QUrl authorizeURL() {
    return addresses().authorize;
}

QUrl webURL() {
    return QUrl(QStringLiteral("https://tesmor.chat"));
}

QString clientId() {
    return QStringLiteral(TESMOR_CLIENT_ID);
}
QString appVersion() {
    return QStringLiteral(TESMOR_APP_VERSION);
}
QString appId() {
    return QStringLiteral(TESMOR_APP_ID);
}
QString callbackURL() {
    return appId() + QStringLiteral("://callback");
}
QString keychainService() {
    return appId() + QStringLiteral(".auth");
}

const QSet<QString>& attachmentTypes() {
    static const QSet<QString> types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                     QStringLiteral("image/webp"), QStringLiteral("image/gif"),
                                     QStringLiteral("application/pdf")};
    return types;
}

const QList<Pack>& packs() {
    static const QList<Pack> values{{5, 5000}, {10, 10000}, {25, 25000}, {50, 50000}, {100, 100000}};
    return values;
}

bool isAcceptableOverride(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopbackHost(url.host());
}

bool applyEnvironment(QString* error) {
    const auto env = QProcessEnvironment::systemEnvironment();
    struct Override {
        const char* name;
        QUrl* target;
    };
    // Overrides go into a copy, so a refused second or third variable leaves the current addresses
    // untouched. An unset variable keeps its current value; one set to an empty string counts as
    // set and is refused.
    Addresses next = addresses();
    const Override overrides[] = {{"TESMOR_SERVICE_URL", &next.base},
                                  {"TESMOR_ISSUER_URL", &next.issuer},
                                  {"TESMOR_AUTHORIZE_URL", &next.authorize}};
    for (const auto& o : overrides) {
        const QString name = QString::fromLatin1(o.name);
        if (!env.contains(name))
            continue;
        const QUrl url(env.value(name), QUrl::StrictMode);
        if (!isAcceptableOverride(url)) {
            if (error)
                *error = name + QStringLiteral(" must be an https address, or http to a loopback host.");
            return false;
        }
        *o.target = url;
    }
    addresses() = next;
    return true;
}

void setAddresses(const QUrl& base, const QUrl& issuer, const QUrl& authorize) {
    addresses() = Addresses{base, issuer, authorize};
}

} // namespace tesmor::Config
