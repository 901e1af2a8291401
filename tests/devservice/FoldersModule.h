#pragma once

#include "DevService.h"
#include "store/FolderDocument.h"

#include <QHash>

// The service's folder documents, one per account. PUT "/api/folders" merges the client's
// document into the account's with the client's own rule, keeps the result and answers with
// it and the service's clock in "X-Tesmor-Time".
class FoldersModule : public DevModule {
public:
    void install(DevService& service) override;

    tesmor::FolderDocument document(const QString& account) const { return m_documents.value(account); }
    void setDocument(const QString& account, const tesmor::FolderDocument& document) {
        m_documents.insert(account, document);
    }
    void clear() { m_documents.clear(); }

    // A merged document with more folders than this is refused with 413 and the stored one.
    int folderLimit = 200;

private:
    DevReply put(DevService& service, const DevRequest& request);

    QHash<QString, tesmor::FolderDocument> m_documents;
};
