#pragma once

#include "api/APIError.h"
#include "api/ChatCall.h"
#include "api/Network.h"
#include "api/Records.h"
#include "support/Clock.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QUrl>
#include <functional>
#include <optional>

namespace tesmor {

struct WireChat;       // api/Wire.h
struct ChatPutOutcome; // api/Wire.h

// The client of the service's HTTP API: a token provider and a base URL, nothing else. It holds
// no state, so a fresh value can be made for every use.
//
// Every call is a coroutine member. Because a call may be made on a temporary, each one copies
// the value (`const TesmorAPI self = *this;`) before its first suspension and uses only the copy.
class TesmorAPI {
public:
    using TokenProvider = std::function<QCoro::Task<QString>()>;

    TokenProvider token;
    QUrl base;

    // The frame of every request: `path` resolved against `base`, the method, the bearer token
    // from the token provider (its error ends the frame unchanged, before anything is sent),
    // the client header, and a JSON body, raw bytes with their type, or no body at all.
    QCoro::Task<HttpRequest> request(QString path, QByteArray method,
                                     std::optional<QJsonValue> json = std::nullopt,
                                     std::optional<QByteArray> body = std::nullopt,
                                     QByteArray contentType = "application/json") const;

    // Sends a request; a status outside 200–299 throws APIError::from(status, bytes). Transport
    // failures throw NetworkError.
    static QCoro::Task<HttpReply> data(HttpRequest request, CancellationToken cancel = {});

    // A value for a query string: everything but letters, marks, numbers and "-._~" is
    // percent-encoded as UTF-8.
    static QString queryValue(const QString& value);

    // "Tesmor-macOS/" + the application version, or "1" when none is set.
    static QByteArray clientHeader();

    // ---- Streamed chat call ----

    // Sends the conversation (oldest first, fitted under the size limit) to "/api/chat" and reads
    // the answer as it arrives: `onRoute` once, before anything else, then the text that is new
    // since the last report (at most about every 33 ms, and always once at the end, possibly
    // empty) and the accumulated activity after each event. The result holds the whole text. A JSON reply is
    // a generated image or a started video or song job. Cancelling `cancel` aborts the transfer and ends the
    // call with NetworkError(Cancelled); no callback runs after that. `clock` paces the text reports. Callers
    // inside a coroutine pass the callbacks as named values: GCC 12 releases lambda temporaries written
    // inside a co_await expression twice.
    QCoro::Task<ChatResult> chat(QList<ChatMessage> messages, bool isPrivate, RouteCallback onRoute,
                                 TextCallback onText, ActivityCallback onActivity = {},
                                 CancellationToken cancel = {}, Clock* clock = Clock::system()) const;

    // ---- Chat history, files, media jobs, speech, account and folder calls ----
    // Each call throws the token provider's error before sending, NetworkError for a transport
    // failure (cancelling `cancel` gives NetworkError(Cancelled)), and APIError for a reply
    // outside 200–299, unless it says otherwise.

    // GET /api/chats: the index of the account's chats.
    QCoro::Task<ChatList> listChats(CancellationToken cancel = {}) const;
    // GET /api/chats?id=: one chat, or nothing when the service has none (a 404 included).
    QCoro::Task<std::optional<WireChat>> getChat(QString id, CancellationToken cancel = {}) const;
    // PUT /api/chats with {"chat": ...}.
    QCoro::Task<ChatPutOutcome> putChat(WireChat chat, CancellationToken cancel = {}) const;
    // DELETE /api/chats?id=&at=: `at` is the deletion time in ms, sent as a whole number.
    QCoro::Task<void> deleteChat(QString id, double at, CancellationToken cancel = {}) const;
    // POST /api/files with the bytes as they are; returns the new file id.
    QCoro::Task<QString> uploadFile(QByteArray bytes, QString mediaType, CancellationToken cancel = {}) const;
    // GET /api/files?id=, written to `destination` (replacing what is there) only once complete;
    // returns the file's media type.
    QCoro::Task<QString> downloadFile(QString id, QString destination, CancellationToken cancel = {}) const;

    // GET /api/<kind>?job=: how a video or song job is getting on.
    QCoro::Task<JobStatus> jobStatus(QString kind, QString job, CancellationToken cancel = {}) const;
    // POST /api/transcribe with the recording; returns the text as received (empty when none).
    QCoro::Task<QString> transcribe(QByteArray audio, QString contentType,
                                    CancellationToken cancel = {}) const;
    // POST /api/speech with {"text": ...}; returns the audio bytes.
    QCoro::Task<QByteArray> speech(QString text, CancellationToken cancel = {}) const;

    // GET /api/billing, or /api/billing?fresh.
    QCoro::Task<Billing> billing(bool fresh, CancellationToken cancel = {}) const;
    // POST /api/billing; returns the checkout page to open in the browser.
    QCoro::Task<QUrl> checkout(int credits, CancellationToken cancel = {}) const;
    QCoro::Task<KeyList> listKeys(CancellationToken cancel = {}) const;
    QCoro::Task<NewAPIKey> createKey(QString name, CancellationToken cancel = {}) const;
    // DELETE /api/keys with {"id": ...} as its body.
    QCoro::Task<void> revokeKey(QString id, CancellationToken cancel = {}) const;
    // GET /api/routes: the current routing pool.
    QCoro::Task<QList<PoolModel>> pool(CancellationToken cancel = {}) const;
    QCoro::Task<SettingsReply> settings(CancellationToken cancel = {}) const;
    // PUT /api/settings with only the fields given; returns the settings as stored.
    QCoro::Task<AccountSettings> saveSettings(std::optional<bool> anonymize,
                                              std::optional<QStringList> disabledModels,
                                              CancellationToken cancel = {}) const;
    // Forwards one request of the renderer page to "/api/unfurl..." on the service. Never
    // throws: a refusal is 403 {"error":"Not allowed"}, a failed token or transfer 502
    // {"error":"Offline"}; any status the service gives is returned as it is.
    QCoro::Task<PassthroughResult> passthrough(QString path, QString method, std::optional<QString> body,
                                               CancellationToken cancel = {}) const;

    // PUT /api/folders with the encoded folder document. Every HTTP status is returned, never
    // thrown. `token`, when given, replaces the provider's token (which is still asked for).
    QCoro::Task<FolderSyncReply> syncFolders(QByteArray document, std::optional<QString> token,
                                             CancellationToken cancel = {}) const;
};

} // namespace tesmor
