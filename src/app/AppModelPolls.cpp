// Media job polling: a video or song answer stays "pending" until its job is done, failed, given
// up or no longer wanted.

#include "app/AppModel.h"

#include "auth/Auth.h"
#include "auth/AuthError.h"
#include "store/ChatStore.h"
#include "support/Log.h"

#include <cmath>

using namespace std::chrono_literals;

namespace tesmor {

namespace {

constexpr double kSongLimitMs = 900'000;    // 15 minutes after the start
constexpr double kVideoLimitMs = 1'500'000; // 25 minutes after the start
constexpr Milliseconds kFirstWait = 4s;
constexpr Milliseconds kRunningWait = 6s;

// After n failed checks in a row: 12, 24, 48, then 60 s.
Milliseconds backOff(int failures) {
    const qint64 seconds = std::min<qint64>(6 * (qint64(1) << std::min(failures, 4)), 60);
    return Milliseconds(seconds * 1000);
}

enum class Failure { Retry, Quiet, NotFound };

Failure classify(const std::exception_ptr& error) {
    if (isSignedOut(error))
        return Failure::Quiet;
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        if (e.status == 404)
            return Failure::NotFound;
        if (e.status == 401)
            return Failure::Quiet;
    } catch (...) {
    }
    return Failure::Retry;
}

void setError(Media& media, const std::optional<QString>& message) {
    media.status = QStringLiteral("error");
    media.message = message;
}

} // namespace

void AppModel::resumeVideoJobs() {
    if (!m_auth->isSignedIn())
        return;
    // Collected first: a poll that finds nothing to wait for writes its outcome at once, which
    // changes the list being walked.
    QList<std::pair<QString, QString>> pending;
    for (const Chat& chat : m_store->chats())
        for (const ChatMessage& m : chat.messages)
            if (m.media && (m.media->type == u"video" || m.media->type == u"music") &&
                m.media->status == u"pending")
                pending.append({chat.id, m.id});
    for (const auto& [chatId, messageId] : pending)
        pollJob(chatId, messageId);
}

void AppModel::pollJob(const QString& chatId, const QString& messageId) {
    if (m_videoPolls.contains(messageId))
        return;
    // Entered before the task starts: a poll with nothing to wait for ends inside this call and
    // removes its own entry.
    CancellationToken token;
    addVideoPoll(messageId, token);
    pollMedia(QPointer<AppModel>(this), chatId, messageId, m_store->owner(), api(), token);
}

std::optional<Media> AppModel::pendingMedia(const QString& chatId, const QString& messageId) const {
    const auto chat = m_store->chat(chatId);
    if (!chat)
        return std::nullopt;
    for (const ChatMessage& m : chat->messages) {
        if (m.id != messageId)
            continue;
        if (!m.media || (m.media->type != u"video" && m.media->type != u"music") ||
            m.media->status != u"pending")
            return std::nullopt;
        return m.media;
    }
    return std::nullopt;
}

void AppModel::writeMedia(const QString& chatId, const QString& messageId,
                          const std::function<void(Media&)>& edit) {
    m_store->updateMessage(chatId, messageId, true, [&](ChatMessage& m) {
        if (m.media)
            edit(*m.media);
    });
}

void AppModel::askForAttention() {
    if (!m_active)
        m_attention->request();
}

QCoro::Task<> AppModel::pollMedia(QPointer<AppModel> self, QString chatId, QString messageId,
                                  std::optional<QString> owner, TesmorAPI api, CancellationToken token) {
    // The account is compared at every check and after every reply, so a poll of a previous
    // account writes nothing into the current one.
    const auto stillWanted = [&] { return !token.isCancelled() && self && self->m_store->owner() == owner; };
    int failures = 0;
    bool first = true;
    std::optional<double> start;
    try {
        while (stillWanted()) {
            auto media = self->pendingMedia(chatId, messageId);
            if (!media)
                break;
            const bool song = media->type == u"music";
            const QString kind = song ? QStringLiteral("music") : QStringLiteral("video");
            const auto job = media->jobToken();
            if (!job) {
                self->writeMedia(chatId, messageId, [](Media& m) {
                    setError(m,
                             QStringLiteral("This can’t be checked any more. Ask again to make a new one."));
                });
                break;
            }
            // A media without a start time is measured from this poll's first check.
            if (media->startedAt)
                start = media->startedAt;
            else if (!start)
                start = self->m_clock->nowMs();
            const double now = std::round(self->m_clock->nowMs());
            if (now - *start > (song ? kSongLimitMs : kVideoLimitMs)) {
                const QString what = song ? QStringLiteral("song") : QStringLiteral("video");
                self->writeMedia(chatId, messageId, [&](Media& m) {
                    setError(m, QStringLiteral("The ") + what +
                                    QStringLiteral(" took too long. Ask again to try once more."));
                });
                break;
            }

            const Milliseconds wait = first ? kFirstWait : failures > 0 ? backOff(failures) : kRunningWait;
            first = false;
            Clock* clock = self->m_clock;
            co_await clock->sleep(wait, token);
            if (!stillWanted() || !self->pendingMedia(chatId, messageId))
                break;

            std::exception_ptr failure;
            JobStatus status;
            try {
                status = co_await api.jobStatus(kind, *job, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (token.isCancelled())
                    break;
                const Failure what = classify(failure);
                if (what == Failure::Quiet)
                    break;
                if (what == Failure::NotFound) {
                    // Written without the account check: an account switch has cancelled the
                    // poll before it could get here.
                    if (self)
                        self->writeMedia(chatId, messageId, [](Media& m) {
                            setError(m, QStringLiteral(
                                            "This can’t be found any more. Ask again to make a new one."));
                        });
                    break;
                }
                ++failures;
                continue;
            }
            if (!stillWanted())
                break;
            if (status.status == u"completed" && (status.fileId || status.url)) {
                self->writeMedia(chatId, messageId, [&](Media& m) {
                    m.status = QStringLiteral("done");
                    m.fileId = status.fileId;
                    m.url = status.fileId ? std::nullopt : status.url;
                    m.mediaType = status.mediaType;
                    if (status.lyrics && !status.lyrics->isEmpty())
                        m.lyrics = status.lyrics;
                });
                self->askForAttention();
                break;
            }
            if (status.status == u"error") {
                self->writeMedia(chatId, messageId, [&](Media& m) { setError(m, status.message); });
                break;
            }
            // Still running, or "completed" without a file.
            failures = 0;
        }
    } catch (...) {
        // Nobody awaits this task: whatever escaped would be lost without a trace.
        logLine(QStringLiteral("a media poll stopped on an unexpected error"));
    }
    if (!self)
        co_return;
    if (const auto it = self->m_videoPolls.constFind(messageId);
        it != self->m_videoPolls.cend() && *it == token)
        self->removeVideoPoll(messageId);
}

} // namespace tesmor
