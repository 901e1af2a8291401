/*
 * Answers a folder sync by merging the client's document with the account's stored one, using a
 * single reading of the service clock for both the merge and the reply header. put() stores the
 * result only after the limit check, so a refused merge leaves the account's document as it was.
 */
#include "FoldersModule.h"

#include <QJsonObject>

using tesmor::FolderDocument;

void FoldersModule::install(DevService& service) {
    service.route("PUT", QStringLiteral("/api/folders"),
                  [this, &service](const DevRequest& request) { return put(service, request); });
}

DevReply FoldersModule::put(DevService& service, const DevRequest& request) {
    const double now = service.nowMs();
    const QByteArray time = QByteArray::number(now, 'f', 0);
    if (!request.account)
        return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}}).header("X-Tesmor-Time", time);
    const auto incoming = FolderDocument::decode(request.body);
    if (!incoming)
        return DevReply::json(400, QJsonObject{{"error", "The folder document isn’t valid."}})
            .header("X-Tesmor-Time", time);

    // The stored document comes first, so the service's copy wins exact ties.
    const FolderDocument stored = m_documents.value(*request.account);
    const FolderDocument merged = FolderDocument::merge({stored, *incoming}, now);
    // The limit counts the merged folders, not the incoming ones: with the default, exactly 200
    // pass and 201 are refused.
    if (merged.folders.size() > folderLimit) {
        QJsonObject body = stored.toJson();
        body.insert("error", "Too many folders to sync.");
        return DevReply::json(413, body).header("X-Tesmor-Time", time);
    }
    m_documents.insert(*request.account, merged);
    return DevReply::json(200, merged.toJson()).header("X-Tesmor-Time", time);
}
