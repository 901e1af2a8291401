#pragma once

#include "support/Cancellation.h"
#include "support/Errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace tesmor {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// A request as our code builds it, before it becomes a QNetworkRequest.
struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HeaderList headers;
    std::optional<QByteArray> body; // absent: no body, no Content-Type
    int timeoutMs = 60'000;         // idle (transfer) time-out

    void setHeader(const QByteArray& name, const QByteArray& value);
    // Empty when absent; names compare without case.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// A reply that reached HTTP: any status, with its bytes.
struct HttpReply {
    int status = 0;
    QByteArray body;
    HeaderList headers;
    QUrl url;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

namespace net {

// The one QNetworkAccessManager of the process (main thread).
QNetworkAccessManager* manager();

// Default idle time-outs; tests shorten them.
struct Timeouts {
    int request = 60'000;
    int stream = 900'000;
};
Timeouts& timeouts();

// Owns a reply: once its owner is gone nothing of ours runs for it, not even the finished
// signal of the abort; the reply itself is deleted from the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Starts a request on the shared manager: same-origin redirects only (a bearer token never
// follows a redirect to another host), the request's idle time-out, any method verbatim.
// The caller owns the reply. Refuses, by throwing NetworkError(Other), a method that is not an
// HTTP token, a header whose name is not a token or whose value holds a control character other
// than a tab (a line break would add fields of its own), and a URL that is not http or https.
QNetworkReply* start(const HttpRequest& request);

// A form body (application/x-www-form-urlencoded): its pairs in order.
using Form = QList<std::pair<QString, QString>>;

// "key=value" pairs joined by "&". In values, letters, marks, numbers and "-._~" stay;
// everything else becomes upper-case %XX of its UTF-8 bytes. Keys are written as they are. A
// value that is not valid Unicode is written empty.
QByteArray formEncode(const Form& form);

// True when `method` is a non-empty HTTP method token (RFC 9110 tchar).
bool isMethodToken(QByteArrayView method);

// Judges a finished reply. Throws NetworkError when no usable HTTP reply arrived: a transport
// failure, our own cancellation (`abortedByUs`), a time-out, a body that broke off or could not
// be decoded, or one shorter than its Content-Length (Qt reports that cut-off as success).
// Otherwise returns the HTTP status, which may be any value, 1xx, 3xx, 4xx and 5xx included,
// whatever error Qt made of the status itself (a 407, a redirect it did not follow).
int judgeFinished(QNetworkReply* reply, qint64 bodyBytes, bool abortedByUs);

// The error kind for a Qt network error code.
NetworkError errorFor(QNetworkReply::NetworkError code, bool abortedByUs, const QString& detail = {});

// The reply's headers as sent.
HeaderList headersOf(const QNetworkReply* reply);

// The one way a started reply is read to its end: `drain` takes whatever has arrived (at each
// readyRead, and once more at the end) and returns how many body bytes it took; it may throw to
// stop the transfer with its own error, which then wins over the transport's verdict. Cancelling
// `cancel` aborts the transfer, which ends as NetworkError(Cancelled). The finished reply is
// judged by judgeFinished(), and its HTTP status returned. The caller keeps the reply alive.
QCoro::Task<int> readToEnd(QNetworkReply* reply, CancellationToken cancel, std::function<qint64()> drain);

// Sends a request and collects the whole reply. Cancelling `token` aborts the transfer and
// ends the call with NetworkError(Cancelled).
QCoro::Task<HttpReply> send(HttpRequest request, CancellationToken token = {});

} // namespace net
} // namespace tesmor
