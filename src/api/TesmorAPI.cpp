/*
 * Builds the requests of the service's API and sends them. request() only prepares a frame and
 * waits for the token; data() does the transfer and turns an unsuccessful status into an
 * exception. The two static helpers supply an encoded query value and the client header.
 */
#include "api/TesmorAPI.h"

#include "support/Json.h"
#include "support/Text.h"

#include <QCoreApplication>

namespace tesmor {

QCoro::Task<HttpRequest> TesmorAPI::request(QString path, QByteArray method, std::optional<QJsonValue> json,
                                            std::optional<QByteArray> body, QByteArray contentType) const {
    const TesmorAPI self = *this;
    const QUrl relative(path);
    const QUrl url = self.base.resolved(relative);
    // Both are tested because an empty or malformed path makes the relative address invalid, and a
    // bad base can spoil the result. This comes before the token is asked for.
    if (!relative.isValid() || !url.isValid())
        throw Error(QStringLiteral("The request address isn’t valid."));

    HttpRequest out;
    out.url = url;
    out.method = method;
    out.timeoutMs = net::timeouts().request;

    // A failing token provider ends the frame with its own error, before anything is sent.
    const QString token = co_await self.token();
    out.setHeader("Authorization", "Bearer " + token.toUtf8());
    out.setHeader("X-Tesmor-Client", clientHeader());
    // JSON wins when both are given, and `body` and `contentType` are then ignored. With neither,
    // no Content-Type is set.
    if (json) {
        out.body = encodeJson(*json);
        out.setHeader("Content-Type", "application/json");
    } else if (body) {
        out.body = *body;
        out.setHeader("Content-Type", contentType);
    }
    co_return out;
}

QCoro::Task<HttpReply> TesmorAPI::data(HttpRequest request, CancellationToken cancel) {
    HttpReply reply = co_await net::send(std::move(request), cancel);
    if (reply.status < 200 || reply.status > 299)
        throw APIError::from(reply.status, reply.body);
    co_return reply;
}

QString TesmorAPI::queryValue(const QString& value) {
    // Text that cannot be written as UTF-8 goes unchanged.
    return percentEncodeOutsideLettersMarksNumbers(value, u"-._~").value_or(value);
}

QByteArray TesmorAPI::clientHeader() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("1");
    return "Tesmor-macOS/" + version.toUtf8();
}

} // namespace tesmor
