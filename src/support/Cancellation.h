#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace tesmor {

namespace detail {
class CancelState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void cancelRequested();
};
} // namespace detail

// A shared flag that cancellable work watches. Copies share one state: cancelling any copy
// cancels them all. Cancelling aborts the network reply a call has in flight and wakes a clock
// sleep; the work then ends with a distinct "cancelled" outcome. Main thread only.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const { return d->cancelled; }

    // Calls `fn` once when the token is cancelled (at once, synchronously, if it already is),
    // unless `context` is gone by then. The returned connection can be disconnected.
    QMetaObject::Connection onCancel(const QObject* context, std::function<void()> fn) const;

    // Throws NetworkError(Cancelled) when cancelled.
    void throwIfCancelled() const;

    bool operator==(const CancellationToken& other) const { return d == other.d; }

private:
    std::shared_ptr<detail::CancelState> d;
};

} // namespace tesmor
