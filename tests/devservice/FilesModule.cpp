/*
 * Keeps uploaded bytes in memory and serves them back by id. The POST handler passes the body to
 * store() and the GET handler reads through file(), so the routes and direct callers of store()
 * share one map. Lookups go by account first, so an id stored for another account answers 404 just
 * like an unknown one.
 */
#include "FilesModule.h"

#include <QJsonObject>
#include <QRandomGenerator>

namespace {
DevReply unauthorized() {
    return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}});
}
} // namespace

void FilesModule::install(DevService& service) {
    service.route("POST", "/api/files", [this](const DevRequest& r) {
        if (!r.account)
            return unauthorized();
        if (r.body.isEmpty())
            return DevReply::json(400, QJsonObject{{"error", "The file is empty"}});
        QByteArray type = r.header("Content-Type");
        if (type.isEmpty())
            type = "application/octet-stream";
        return DevReply::json(200, QJsonObject{{"id", store(*r.account, r.body, type)}});
    });
    service.route("GET", "/api/files", [this](const DevRequest& r) {
        if (!r.account)
            return unauthorized();
        const auto found = file(*r.account, r.query.queryItemValue("id", QUrl::FullyDecoded));
        if (!found)
            return DevReply::json(404, QJsonObject{{"error", "File not found"}});
        DevReply reply;
        reply.status = 200;
        reply.body = found->bytes;
        reply.header("Content-Type", found->mediaType);
        return reply;
    });
}

QString FilesModule::store(const QString& account, QByteArray bytes, QByteArray mediaType) {
    // The counter keeps ids distinct within this module, and the random part, padded to eight hex
    // digits, varies them: file_1_0a3f9c21, for example.
    const QString id = QStringLiteral("file_%1_%2")
                           .arg(++m_next)
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    m_files[account].insert(id, File{std::move(bytes), std::move(mediaType)});
    return id;
}

std::optional<FilesModule::File> FilesModule::file(const QString& account, const QString& id) const {
    // value() yields an empty map for an unknown account instead of adding one, so a lookup leaves
    // the store unchanged.
    const auto files = m_files.value(account);
    const auto it = files.constFind(id);
    if (it == files.cend())
        return std::nullopt;
    return *it;
}
