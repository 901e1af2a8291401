#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/Keychain.h"
#include "auth/SingleInstance.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "support/Log.h"
#include "views/DesktopSettings.h"
#include "views/FileSaveDialog.h"
#include "views/Lifecycle.h"
#include "views/MainWindow.h"
#include "views/Preferences.h"
#include "views/RendererScheme.h"
#include "views/Style.h"
#include "views/Theme.h"
#include "views/TranscriptBridge.h"
#include "views/WindowAttention.h"

#include <QApplication>
#include <QImageReader>
#include <QStringList>
#include <QUrl>
#include <cstdio>

using namespace tesmor;

namespace {

// The sign-in callback among the arguments: the desktop's scheme handler passes it as "%u".
// It goes on as it came; the running instance reads it the same way.
QString callbackArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (readCallback(arguments.at(i), Config::appId()))
            return arguments.at(i);
    return {};
}

} // namespace

int main(int argc, char** argv) {
    // Recordings are AAC in MPEG-4, which only Qt's FFmpeg media backend writes here; the
    // GStreamer one calls AAC unsupported and quietly writes MP3 instead. A value already set wins.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    // Before the application object: the renderer's URL scheme, and the OpenGL context the
    // transcript's web view shares with the window.
    registerRendererScheme();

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

    lifecycle::quitOnSignals(app);
    KeychainStore keychain(Config::keychainService());
    SystemBrowserSession browser(&instance);
    AppServices services;
    services.secrets = &keychain;
    services.browser = &browser;
    WindowAttention attention;
    services.attention = &attention;
    FileSaveDialog saveDialog;
    services.saveDialog = &saveDialog;
    // The transcript page; its web view is built when a chat is first shown.
    TranscriptBridge transcript;
    services.transcript = &transcript;
    // The model loads the account's files and schedules the first syncs while it is made,
    // before any window exists.
    AppModel model(services);
    transcript.setModel(&model);
    // TESMOR_OPEN_CHAT names a stored chat of the signed-in account to open the window on, so
    // that the window can be measured and shown with a transcript on screen (the start-up
    // benchmark does). An id the account does not hold is ignored; without it nothing is selected.
    if (const QString open = qEnvironmentVariable("TESMOR_OPEN_CHAT");
        !open.isEmpty() && model.store()->chat(open))
        model.setSelection(open);
    // Later activations reach the model through the main window.
    model.sync()->setActive(QGuiApplication::applicationState() == Qt::ApplicationActive);

    // Whatever waits to be written reaches the disk and the keychain before the process ends,
    // however it ends.
    lifecycle::writeOutAtQuit(&model, &keychain);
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
    // The moment the first frame is on screen, which the start-up benchmark times the process
    // to. (The transcript's web view waits for it too, so that it never holds that frame back.)
    window.afterFirstFrame([] { logLine(QStringLiteral("first frame on screen")); });
    // A signal that came while the keychain was read ends the program before its window shows.
    if (!lifecycle::quitRequested())
        window.show();

    if (app.arguments().contains(QStringLiteral("--sign-in")) && !model.auth()->isSignedIn())
        model.signIn();

    lifecycle::honourEarlyQuit();
    return app.exec();
}
