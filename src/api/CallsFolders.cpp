// The folder sync call.

#include "api/Records.h"
#include "api/TesmorAPI.h"

#include <QJsonDocument>

namespace tesmor {

QCoro::Task<FolderSyncReply> TesmorAPI::syncFolders(QByteArray document, std::optional<QString> token,
                                                    CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // The provider is asked even when a token is given, so a session that cannot be kept still
    // fails the call.
    HttpRequest request = co_await self.request(QStringLiteral("/api/folders"), "PUT", std::nullopt, document,
                                                "application/json");
    if (token)
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    // Every status is the sync engine's to judge, so the reply is taken as it is.
    const HttpReply reply = co_await net::send(std::move(request), cancel);

    FolderSyncReply out;
    out.status = reply.status;
    const bool success = reply.status >= 200 && reply.status <= 299;
    const QJsonDocument parsed = QJsonDocument::fromJson(reply.body);
    if ((success || reply.status == 413) && parsed.isObject())
        out.document = parsed.object();
    if (!success && parsed.isObject()) {
        const QJsonValue error = parsed.object().value(QStringLiteral("error"));
        if (error.isString())
            out.error = error.toString();
    }
    if (reply.hasHeader("X-Tesmor-Time"))
        out.serverTime = parseHeaderNumber(reply.header("X-Tesmor-Time"));
    co_return out;
}

} // namespace tesmor
