#include "views/RendererScheme.h"

#include "views/BundleSchemeHandler.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

// The bundled page (qrc_renderer.cpp, made by the build) lives in a static library; naming its
// initialiser keeps the linker from dropping it.
static void initRendererResources() {
    Q_INIT_RESOURCE(renderer);
}

namespace tesmor {

QUrl rendererPageUrl() {
    return QUrl(QStringLiteral("tesmor-app://renderer/index.html"));
}

bool isRendererPage(const QUrl& url) {
    if (url.scheme() != QLatin1String(kRendererScheme) || url.host() != QLatin1String("renderer") ||
        !url.userInfo().isEmpty() || url.port() != -1 || url.hasQuery())
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    return path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/index.html");
}

QWebEngineProfile* createTranscriptProfile(BundleSchemeHandler* handler, QObject* parent) {
    // A profile made without a storage name is off the record: nothing reaches the disk.
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    handler->setParent(profile);
    profile->installUrlSchemeHandler(kRendererScheme, handler);
    return profile;
}

void registerRendererScheme() {
    QWebEngineUrlScheme scheme(kRendererScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    initRendererResources();
}

} // namespace tesmor
