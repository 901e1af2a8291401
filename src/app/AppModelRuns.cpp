// Sending a message and running its answer: the question and a pending answer go into the chat,
// the service's streamed answer fills the answer as it arrives, and the run ends with text, an
// image, or a video or song that is then polled for.

#include "app/AppModel.h"

#include "auth/Auth.h"
#include "auth/AuthError.h"
#include "store/ChatStore.h"
#include "support/Log.h"

#include <cmath>

namespace tesmor {

// What a run notes when it starts: everything it writes is checked against the store's owner
// of that moment, so an answer of one account never lands in another's chats.
struct AppModel::RunStart {
    QString chatId;
    QString assistantId;
    QList<ChatMessage> history;
    bool isPrivate = false;
    bool first = false; // the history holds only the new question
    std::optional<QString> owner;
    TesmorAPI api;
    CancellationToken token;
};

namespace {

const QString kStoppedText = QStringLiteral("Stopped before an answer came back.");

ChatMessage pendingAnswer() {
    ChatMessage m;
    m.id = IDs::make();
    m.role = QStringLiteral("assistant");
    m.pending = true;
    return m;
}

Media mediaOf(const ChatResult& result, double now) {
    Media media;
    media.prompt = result.prompt;
    switch (result.kind) {
    case ChatResult::Kind::Image:
        media.type = QStringLiteral("image");
        media.url = result.dataUrl;
        media.status = QStringLiteral("done");
        media.fileId = result.fileId;
        return media;
    case ChatResult::Kind::Music:
        media.requestId = result.requestId;
        media.lyrics = result.lyrics;
        [[fallthrough]];
    case ChatResult::Kind::Video:
        media.type =
            result.kind == ChatResult::Kind::Music ? QStringLiteral("music") : QStringLiteral("video");
        media.status = QStringLiteral("pending");
        media.model = result.model;
        media.job = result.job;
        media.startedAt = std::round(now);
        return media;
    case ChatResult::Kind::Text:
        break;
    }
    return media;
}

} // namespace

MessageError AppModel::messageError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return MessageError{e.code, e.message};
    } catch (const NetworkError& e) {
        switch (e.kind()) {
        case NetworkError::Kind::NotConnected:
        case NetworkError::Kind::ConnectionLost:
        case NetworkError::Kind::TimedOut:
            return MessageError{QStringLiteral("OFFLINE"),
                                QStringLiteral("You’re offline. Check your connection and try again.")};
        case NetworkError::Kind::Cancelled:
        case NetworkError::Kind::Other:
            break;
        }
    } catch (...) {
    }
    if (isSignedOut(error))
        return MessageError{QStringLiteral("SIGNED_OUT"), AuthError::signedOut().description()};
    return MessageError{std::nullopt, describe(error)};
}

void AppModel::send(const QString& text, const QList<Attachment>& files) {
    const QString trimmed = text.trimmed();
    if (!m_auth->isSignedIn())
        return;
    if (trimmed.isEmpty() && files.isEmpty())
        return;
    QString chatId;
    QList<ChatMessage> earlier;
    if (const auto chat = m_store->chat(m_selection)) {
        if (m_runs.contains(chat->id))
            return;
        chatId = chat->id;
        earlier = chat->messages;
    } else {
        chatId = m_store->create(trimmed.isEmpty() ? files.first().name : trimmed);
        setSelection(chatId);
    }

    ChatMessage question;
    question.id = IDs::make();
    question.role = QStringLiteral("user");
    question.content = trimmed;
    if (!files.isEmpty())
        question.attachments = files;
    const ChatMessage answer = pendingAnswer();

    QList<ChatMessage> sent = history(earlier);
    sent.append(question);
    m_store->update(chatId, true, [&](Chat& chat) {
        chat.messages.append(question);
        chat.messages.append(answer);
    });
    m_transcript->scrollToBottom();
    run(chatId, std::move(sent), answer.id);
}

void AppModel::sendDraft() {
    if (isBusy())
        return;
    const QString text = m_draft;
    const QList<Attachment> files = m_draftFiles;
    if (text.trimmed().isEmpty() && files.isEmpty())
        return;
    setDraft(QString());
    setDraftFiles({});
    send(text, files);
}

void AppModel::retry() {
    const auto chat = m_store->chat(m_selection);
    if (!chat || m_runs.contains(chat->id))
        return;
    if (chat->messages.isEmpty() || chat->messages.last().role != u"assistant")
        return;
    QList<ChatMessage> earlier = chat->messages;
    earlier.removeLast();
    const ChatMessage answer = pendingAnswer();
    m_store->update(chat->id, true, [&](Chat& c) {
        c.messages = earlier;
        c.messages.append(answer);
    });
    run(chat->id, history(earlier), answer.id);
}

void AppModel::stop() {
    if (!m_selection)
        return;
    if (const auto it = m_runs.constFind(*m_selection); it != m_runs.cend())
        it->cancel();
}

void AppModel::run(const QString& chatId, QList<ChatMessage> history, const QString& assistantId) {
    RunStart start;
    start.chatId = chatId;
    start.assistantId = assistantId;
    start.isPrivate = m_store->isPrivate(chatId);
    start.first = history.size() == 1;
    start.history = std::move(history);
    start.owner = m_store->owner();
    start.api = api();
    // Entered before the task starts: a run that fails at once (no session) ends inside this
    // call and removes its own entry.
    addRun(chatId, start.token);
    runAnswer(QPointer<AppModel>(this), std::move(start));
}

void AppModel::patchAnswer(const RunStart& start, const std::function<void(ChatMessage&)>& edit) {
    if (m_store->owner() != start.owner)
        return;
    m_store->updateMessage(start.chatId, start.assistantId, false, edit);
}

void AppModel::endRun(const RunStart& start) {
    if (m_store->owner() != start.owner)
        return;
    m_store->update(start.chatId, true, [](Chat&) {});
    // Only its own entry: a later run of the chat may hold the place by now.
    if (const auto it = m_runs.constFind(start.chatId); it != m_runs.cend() && *it == start.token)
        removeRun(start.chatId);
    refreshBalance(true);
    askForAttention();
}

QCoro::Task<> AppModel::runAnswer(QPointer<AppModel> self, RunStart start) {
    if (!self)
        co_return;
    const auto run = std::make_shared<const RunStart>(std::move(start));
    // Whether any text came: the stored answer itself holds the text (while the account is the
    // run's, the only time anything is written), so no second copy of a long answer is kept.
    const auto anyText = std::make_shared<bool>(false);

    RouteCallback onRoute = [self, run](const JSONValue& route) {
        if (!self)
            return;
        self->patchAnswer(*run, [&](ChatMessage& m) { m.route = route; });
        // The rename goes through whatever account now holds the store: a chat id of one
        // account names no chat of another.
        if (!run->first || !route.isObject())
            return;
        const QJsonValue title = route.toObject().value(QStringLiteral("title"));
        if (title.isString() && !title.toString().isEmpty())
            self->m_store->rename(run->chatId, title.toString());
    };
    // Each report appends its new text in place: the stored content is not shared with anything
    // that would make the append copy the whole answer.
    TextCallback onText = [self, run, anyText](const QString& added) {
        *anyText = *anyText || !added.isEmpty();
        if (self)
            self->patchAnswer(*run, [&](ChatMessage& m) { m.content.append(added); });
    };
    ActivityCallback onActivity = [self, run](const JSONValue& activity) {
        if (self)
            self->patchAnswer(*run, [&](ChatMessage& m) { m.activity = activity; });
    };

    Clock* clock = self->m_clock;
    ChatResult result;
    std::exception_ptr failure;
    try {
        result = co_await run->api.chat(run->history, run->isPrivate, onRoute, onText, onActivity, run->token,
                                        clock);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    try {
        if (failure) {
            const bool cancelled = run->token.isCancelled() || isCancellation(failure);
            std::optional<MessageError> error;
            if (!cancelled)
                error = messageError(failure);
            else if (!*anyText)
                error = MessageError{QStringLiteral("STOPPED"), kStoppedText};
            self->patchAnswer(*run, [&](ChatMessage& m) {
                m.pending = false;
                m.error = error;
            });
        } else if (result.kind == ChatResult::Kind::Text) {
            self->patchAnswer(*run, [&](ChatMessage& m) {
                m.content = result.text;
                m.pending = false;
            });
        } else {
            const Media media = mediaOf(result, self->m_clock->nowMs());
            self->patchAnswer(*run, [&](ChatMessage& m) {
                m.pending = false;
                m.media = media;
            });
            // Started even when the account changed meanwhile: the poll stops at its first check.
            if (result.kind != ChatResult::Kind::Image)
                self->pollJob(run->chatId, run->assistantId);
        }
        self->endRun(*run);
    } catch (...) {
        logLine(QStringLiteral("an answer could not be finished"));
    }
}

} // namespace tesmor
