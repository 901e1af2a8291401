/*
 * Turns signals into an ordinary quit and saves pending data on the way out. A signal's byte wakes
 * the socket notifier, which records the request and calls quit(); aboutToQuit then flushes the
 * stores, waits for the file writer and drains the keychain.
 */
#include "views/Lifecycle.h"

#include "app/AppModel.h"
#include "auth/Keychain.h"
#include "store/ChatStore.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tesmor::lifecycle {

namespace {

int signalPipe[2] = {-1, -1};
bool requested = false;

// A signal handler may call only async-signal-safe functions; write() is one, Qt's are not.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void writeOutAtQuit(AppModel* model, KeychainStore* keychain, int drainMs) {
    const QPointer<AppModel> app(model);
    const QPointer<KeychainStore> secrets(keychain);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, model, [app, secrets, drainMs] {
        if (app) {
            app->store()->flush();
            app->folders()->flush();
        }
        // The stores hand their snapshots to the writer; the quit waits for it once.
        FileWriter::shared().waitForIdle();
        if (secrets)
            secrets->drain(drainMs);
    });
}

void quitOnSignals(QCoreApplication& app) {
    // A second call finds the pair open and does nothing. If the pair cannot be made, the signals
    // keep the action they had.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        requested = true;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, so the handler cannot run before its socket and notifier exist.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

bool quitRequested() {
    return requested;
}

void honourEarlyQuit() {
    // quit() has no effect before the loop runs, so the timer leaves the call for the loop's first
    // events.
    if (requested)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace tesmor::lifecycle
