#include "api/Config.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/Keychain.h"
#include "auth/SingleInstance.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QStringList>
#include <QUrl>
#include <cstdio>

using namespace tesmor;

namespace {

// The sign-in callback among the arguments: the desktop's scheme handler passes it as "%u".
QString callbackArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(Config::appId(), Qt::CaseInsensitive) == 0)
            return arguments.at(i);
    }
    return {};
}

QCoro::Task<> signInDetached(Auth* auth) {
    try {
        co_await auth->signIn();
    } catch (...) {
    }
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tesmor"));
    QGuiApplication::setDesktopFileName(Config::appId());

    QString error;
    if (!Config::applyEnvironment(&error)) {
        std::fprintf(stderr, "tesmor: %s\n", error.toUtf8().constData());
        return 2;
    }

    // One instance per user. A second one, which the browser starts with the sign-in callback,
    // hands the URL to the running instance and leaves before it opens any store.
    SingleInstance instance;
    switch (instance.listen()) {
    case SingleInstance::Role::Secondary: {
        const QString callback = callbackArgument(app.arguments());
        if (!callback.isEmpty() && !SingleInstance::forward(instance.name(), callback)) {
            std::fprintf(stderr, "tesmor: could not reach the running instance\n");
            return 1;
        }
        return 0;
    }
    case SingleInstance::Role::Failed:
        // Still usable; a browser sign-in cannot complete, the running session can.
        break;
    case SingleInstance::Role::Primary:
        break;
    }

    KeychainStore keychain(Config::keychainService());
    SystemBrowserSession browser(&instance);
    Auth auth(&keychain, &browser);
    // The last writes and deletes (a sign-out just before quitting) reach the keychain.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &keychain, [&keychain] { keychain.drain(3000); });
    QObject::connect(&auth, &Auth::isSignedInChanged, &auth, [&auth] {
        logLine(auth.isSignedIn() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
    });
    QObject::connect(&auth, &Auth::lastErrorChanged, &auth, [&auth] {
        if (auth.lastError())
            logLine(QStringLiteral("sign-in failed: ") + *auth.lastError());
    });

    logLine(auth.isSignedIn() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
    if (app.arguments().contains(QStringLiteral("--sign-in")) && !auth.isSignedIn())
        signInDetached(&auth);

    return app.exec();
}
