// The folder sync engine of FolderStore: debounced, single-flight passes that send the whole
// document and merge the service's answer into the document as it is when the answer arrives.

#include "api/Records.h"
#include "store/FolderStore.h"
#include "support/Log.h"

#include <cmath>

namespace tesmor {

namespace {

std::optional<FolderDocument> documentOf(const FolderSyncReply& reply) {
    if (!reply.document)
        return std::nullopt;
    return FolderDocument::fromJson(*reply.document);
}

} // namespace

void FolderStore::syncSoon(Milliseconds after) {
    if (!m_owner || !api)
        return;
    const Generation::Stamp account = m_account.stamp();
    m_debounce.schedule(std::max(after, Milliseconds(0)), [self = QPointer<FolderStore>(this), account] {
        if (!self || !account.isCurrent())
            return;
        // A fresh request starts a fresh ladder: the waiting retry is no longer needed.
        self->m_retry.cancel();
        self->m_failures = 0;
        self->start();
    });
}

void FolderStore::start() {
    if (!m_owner || !api || m_authStopped)
        return;
    const QPointer<FolderStore> self(this);
    m_flight.run([self] { return runPass(self); });
}

QCoro::Task<> FolderStore::runPass(QPointer<FolderStore> self) {
    // A further pass of the loop checks again what start() checked.
    if (!self || !self->m_owner || !self->api || self->m_authStopped)
        co_return;
    const Generation::Stamp account = self->m_account.stamp();
    bool retry = false;
    try {
        retry = co_await exchange(self, account, self->m_passToken);
    } catch (const std::exception& e) {
        // exchange() decides on every failure itself; this only keeps a stray one visible.
        logLine(QStringLiteral("folder sync failed"), e);
    } catch (...) {
    }
    if (!self || !account.isCurrent())
        co_return;
    // A pass asked for meanwhile comes next; it needs no retry of this one.
    if (retry && !self->m_flight.isAgainAsked())
        self->scheduleRetry();
}

QCoro::Task<bool> FolderStore::exchange(QPointer<FolderStore> self, Generation::Stamp account,
                                        CancellationToken token) {
    if (!self || !self->api)
        co_return false;
    const TesmorAPI api = *self->api;
    // The snapshot sent is the document now; edits made while it travels are merged back in
    // when the reply arrives and reach the service with the next pass.
    const FolderDocument snapshot = self->m_document;

    std::exception_ptr failure;
    FolderSyncReply reply;
    QByteArray body;
    try {
        body = snapshot.encoded();
        reply = co_await api.syncFolders(body, std::nullopt, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return handleThrown(self, account, token, failure);
    if (!self || !account.isCurrent())
        co_return false;

    if (reply.status == 401) {
        self->applyClock(reply);
        if (!self->refreshToken) {
            self->m_authStopped = true;
            co_return false;
        }
        const auto refresh = self->refreshToken;
        QString fresh;
        try {
            fresh = co_await refresh();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return handleThrown(self, account, token, failure);
        if (!self || !account.isCurrent())
            co_return false;
        try {
            reply = co_await api.syncFolders(body, fresh, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return handleThrown(self, account, token, failure);
        if (!self || !account.isCurrent())
            co_return false;
        co_return self->handleReply(reply, true);
    }
    co_return self->handleReply(reply, false);
}

bool FolderStore::handleThrown(QPointer<FolderStore> self, Generation::Stamp account, CancellationToken token,
                               std::exception_ptr error) {
    if (!self || !account.isCurrent() || token.isCancelled())
        return false;
    // No session can be kept: syncing stops until the next account claim instead of retrying
    // against a service that will refuse every attempt.
    if (isSignedOut(error)) {
        self->m_authStopped = true;
        return false;
    }
    if (isCancellation(error))
        return false;
    // Offline, unreachable, timed out, a refresh that failed for another reason, a number the
    // document cannot carry: all worth another try later.
    return true;
}

bool FolderStore::handleReply(const FolderSyncReply& reply, bool repeated) {
    applyClock(reply);
    const int status = reply.status;
    if (status >= 200 && status <= 299) {
        const auto remote = documentOf(reply);
        if (!remote)
            return true;
        setSyncAvailable(true);
        m_failures = 0;
        m_shownLimit.reset();
        absorb(*remote);
        return false;
    }
    switch (status) {
    case 413: {
        if (const auto remote = documentOf(reply))
            absorb(*remote);
        const QString text = reply.error.value_or(QStringLiteral("Too many folders to sync."));
        if (m_shownLimit != text) {
            m_shownLimit = text;
            if (onNotice)
                onNotice(text);
        }
        return false;
    }
    case 503:
        setSyncAvailable(false);
        return false;
    case 401:
        if (repeated)
            m_authStopped = true;
        return false;
    case 409:
        return true;
    default:
        return status == 500 || status == 501 || status == 502 || status >= 504;
    }
}

void FolderStore::applyClock(const FolderSyncReply& reply) {
    if (!reply.serverTime || !std::isfinite(*reply.serverTime) || *reply.serverTime <= 0)
        return;
    const double diff = *reply.serverTime - std::round(m_clock->nowMs());
    m_skew = std::abs(diff) > skewThresholdMs ? diff : 0;
}

void FolderStore::scheduleRetry() {
    const int n = m_failures;
    if (n >= maxRetries)
        return;
    const double factor = randomFactor ? randomFactor() : 1.0;
    const double delayMs = std::min(std::pow(2.0, n), 60.0) * 1000.0 * factor;
    m_failures = n + 1;
    const Generation::Stamp account = m_account.stamp();
    m_retry.schedule(Milliseconds(qint64(std::llround(delayMs))),
                     [self = QPointer<FolderStore>(this), account] {
                         if (!self || !account.isCurrent())
                             return;
                         self->start();
                     });
}

void FolderStore::absorb(const FolderDocument& remote) {
    // The local document comes first, so it wins exact ties.
    FolderDocument merged = FolderDocument::merge({m_document, remote}, stamp());
    if (merged == m_document)
        return;
    setDocument(std::move(merged));
    scheduleSave();
}

} // namespace tesmor
