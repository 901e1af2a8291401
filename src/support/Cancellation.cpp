#include "support/Cancellation.h"

#include "support/Errors.h"

namespace tesmor {

CancellationToken::CancellationToken()
    : d(std::make_shared<detail::CancelState>()) {}

void CancellationToken::cancel() const {
    if (d->cancelled)
        return;
    d->cancelled = true;
    // Keep the state alive while listeners run: one of them may drop the last other copy.
    auto keep = d;
    emit keep->cancelRequested();
}

QMetaObject::Connection CancellationToken::onCancel(const QObject* context, std::function<void()> fn) const {
    if (d->cancelled) {
        fn();
        return {};
    }
    return QObject::connect(d.get(), &detail::CancelState::cancelRequested, context, std::move(fn),
                            Qt::SingleShotConnection);
}

void CancellationToken::throwIfCancelled() const {
    if (d->cancelled)
        throw NetworkError(NetworkError::Kind::Cancelled);
}

} // namespace tesmor
