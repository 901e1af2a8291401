/*
 * Passes a player's end-of-playback report on to the owner's callbacks through the event loop, and
 * supplies one shared microphone permission that is granted at once.
 */
#include "app/MediaPlatform.h"

namespace tesmor {

PlayerDelegate::PlayerDelegate(std::function<void()> done, std::function<void()> failed, QObject* parent)
    : QObject(parent)
    , done(std::move(done))
    , failed(std::move(failed)) {}

void PlayerDelegate::audioPlayerDidFinishPlaying(bool successfully) {
    Q_UNUSED(successfully)
    // Queued on the delegate's own thread (the main one): never inside the player's callback.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Read when the queued call runs, not when it was queued, so a callback emptied or
            // replaced in between counts.
            if (done)
                done();
        },
        Qt::QueuedConnection);
}

void PlayerDelegate::audioPlayerFailed() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (failed)
                failed();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> GrantedMicrophone::request() {
    co_return true;
}

GrantedMicrophone* GrantedMicrophone::instance() {
    static GrantedMicrophone granted;
    return &granted;
}

} // namespace tesmor
