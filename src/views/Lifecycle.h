#pragma once

class QCoreApplication;

namespace tesmor {

class AppModel;
class KeychainStore;

// How the program ends, whatever ends it: the window's close, Quit, a signal or the session
// going away, and whether or not the window was ever shown.
namespace lifecycle {

// Writes the chat and folder stores out as the application quits, then gives the keychain's
// queued writes up to `drainMs` to finish (none when `keychain` is null). Edits still waiting in
// a store's save delay reach the disk this way, also when the window never appeared.
void writeOutAtQuit(AppModel* model, KeychainStore* keychain, int drainMs = 3000);

// SIGTERM, SIGINT and SIGHUP quit the application the way Quit does. The handler only writes a
// byte to a pipe; the event loop does the rest.
void quitOnSignals(QCoreApplication& app);

// A signal came. One that arrives while a local loop runs before the application's own (the
// start-up read of the keychain) would end that local loop only and be forgotten.
bool quitRequested();

// Call just before the application's loop starts: a quit asked for earlier ends it at once.
void honourEarlyQuit();

} // namespace lifecycle

} // namespace tesmor
