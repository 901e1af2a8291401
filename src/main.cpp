#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/Keychain.h"
#include "auth/SingleInstance.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"
#include "support/Log.h"
#include "views/DesktopSettings.h"
#include "views/FileSaveDialog.h"
#include "views/MainWindow.h"
#include "views/Preferences.h"
#include "views/Style.h"
#include "views/Theme.h"
#include "views/WindowAttention.h"

#include <QApplication>
#include <QImageReader>
#include <QSocketNotifier>
#include <QStringList>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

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

// SIGTERM, SIGINT and SIGHUP end the event loop like a normal quit, so the stores still write
// out what they hold. The handler only writes a byte; the loop does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Recordings are AAC in MPEG-4, which only Qt's FFmpeg media backend writes here; the
    // GStreamer one calls AAC unsupported and quietly writes MP3 instead. A value already set wins.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    // ---- Before the application object ----
    // The renderer's URL scheme is registered here (it must be before the application object).
    // The transcript's web view shares the window's OpenGL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // ---- End of what must come before the application object ----

    QApplication app(argc, argv);
    // The desktop's own palette, before ours replaces it: "system" falls back on its lightness.
    const QPalette startupPalette = QGuiApplication::palette();
    QApplication::setStyle(new Style);
    QGuiApplication::setApplicationName(QStringLiteral("Tesmor"));
    QGuiApplication::setApplicationVersion(Config::appVersion());
    QGuiApplication::setDesktopFileName(Config::appId());
    // Large photos would otherwise be refused as unreadable (the default limit is 128 MB).
    QImageReader::setAllocationLimit(1024);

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

    quitOnSignals(app);
    KeychainStore keychain(Config::keychainService());
    SystemBrowserSession browser(&instance);
    AppServices services;
    services.secrets = &keychain;
    services.browser = &browser;
    WindowAttention attention;
    services.attention = &attention;
    FileSaveDialog saveDialog;
    services.saveDialog = &saveDialog;
    // The model loads the account's files and schedules the first syncs while it is made,
    // before any window exists.
    AppModel model(services);
    // Later activations reach the model through the main window.
    model.sync()->setActive(QGuiApplication::applicationState() == Qt::ApplicationActive);

    // Whatever waits to be written reaches the disk and the keychain before the process ends:
    // the stores hand over what changed, and the quit waits for the writer, once.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, [&model, &keychain] {
        model.store()->flush();
        model.folders()->flush();
        FileWriter::shared().waitForIdle();
        keychain.drain(3000);
    });
    QObject::connect(model.auth(), &Auth::isSignedInChanged, &model, [&model] {
        logLine(model.auth()->isSignedIn() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
    });

    logLine(model.auth()->isSignedIn() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
    // The window, on the palette the stored appearance asks for.
    Preferences preferences;
    PortalDesktopSettings desktop;
    Theme theme(&preferences, &desktop, startupPalette);
    Theme::setCurrent(&theme);
    theme.apply();
    MainWindow window(&model, &theme, &preferences);
    attention.setWindow(&window);
    saveDialog.setWindow(&window);
    window.show();

    if (app.arguments().contains(QStringLiteral("--sign-in")) && !model.auth()->isSignedIn())
        model.signIn();

    return app.exec();
}
