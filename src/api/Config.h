#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace tesmor::Config {

// The service base URL (an origin), the base of the sign-in functions (".../functions/v1/oauth")
// and the identity provider's authorize endpoint.
QUrl baseURL();
QUrl issuer();
QUrl authorizeURL();

// The service's public web site (help pages, and the domain the settings name as where chats
// sync); its host is the web domain.
QUrl webURL();

QString clientId();        // the OAuth client identifier
QString appVersion();      // the version the program reports as its own
QString appId();           // "app.tesmor.chat" by default
QString callbackURL();     // appId() + "://callback"
QString keychainService(); // appId() + ".auth"

// Media types accepted as attachments.
const QSet<QString>& attachmentTypes();

struct Pack {
    int price; // whole US dollars
    int credits;
};
// The credit packs offered at checkout, in order.
const QList<Pack>& packs();

// An override address must be https, or http to a loopback host.
bool isAcceptableOverride(const QUrl& url);

// Applies TESMOR_SERVICE_URL, TESMOR_ISSUER_URL and TESMOR_AUTHORIZE_URL. Returns false, with
// a message naming the variable, when one is set to an address that is not acceptable.
bool applyEnvironment(QString* error);

// For tests: point the client at a local service.
void setAddresses(const QUrl& base, const QUrl& issuer, const QUrl& authorize);

} // namespace tesmor::Config
