#pragma once

#include "api/APIError.h"
#include "api/ChatCall.h"
#include "api/Network.h"
#include "support/Clock.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QUrl>
#include <functional>
#include <optional>

namespace tesmor {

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
    // the answer as it arrives: `onRoute` once, before anything else, then the whole text so far
    // (at most about every 33 ms, and always once at the end) and the accumulated activity after
    // each event. A JSON reply is a generated image or a started video or song job. Cancelling
    // `cancel` aborts the transfer and ends the call with NetworkError(Cancelled); no callback
    // runs after that. `clock` paces the text reports.
    QCoro::Task<ChatResult> chat(QList<ChatMessage> messages, bool isPrivate, RouteCallback onRoute,
                                 TextCallback onText, ActivityCallback onActivity = {},
                                 CancellationToken cancel = {}, Clock* clock = Clock::system()) const;

    // ---- Chat history, files, media jobs, speech, account and folder calls ----
};

} // namespace tesmor
