#pragma once

#include "DevService.h"

#include <QHash>

// The service's file store, per signed-in account: POST "/api/files" stores the body under a new
// id, GET "/api/files?id=" gives it back with its media type.
class FilesModule : public DevModule {
public:
    struct File {
        QByteArray bytes;
        QByteArray mediaType;
    };

    void install(DevService& service) override;

    // Stores a file for `account` and returns its id (also used for finished media jobs).
    QString store(const QString& account, QByteArray bytes, QByteArray mediaType);
    std::optional<File> file(const QString& account, const QString& id) const;

private:
    QHash<QString, QHash<QString, File>> m_files; // account -> id -> file
    int m_next = 0;
};
