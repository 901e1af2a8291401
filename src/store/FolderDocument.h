#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace tesmor {

// One folder of the sidebar. Times are ms since 1970.
struct Folder {
    QString id;   // never empty
    QString name; // our own edits store cleaned names; names from the file or the service stay as they came
    double order = 0; // ascending order is display order
    double createdAt = 0;
    double updatedAt = 0; // last edit of name, order or creation

    bool operator==(const Folder&) const = default;

    QJsonObject toJson() const;
    // Lenient row reading: none when "id" or "name" is missing or not text, or "id" is empty;
    // missing numbers take their defaults ("createdAt" defaults to "updatedAt").
    static std::optional<Folder> fromJson(const QJsonValue& value);
};

// Over all five fields, like equality (so -0 and 0 hash alike).
inline size_t qHash(const Folder& folder, size_t seed = 0) {
    const auto plain = [](double x) { return x == 0 ? 0.0 : x; };
    return qHashMulti(seed, folder.id, folder.name, plain(folder.order), plain(folder.createdAt),
                      plain(folder.updatedAt));
}

// The filing of one chat. An unfiled row keeps the time of the change, so that taking a chat
// out of a folder on one device wins over an older filing on another.
struct FolderAssignment {
    QString chatId; // never empty
    std::optional<QString> folderId;
    double updatedAt = 0;

    bool operator==(const FolderAssignment&) const = default;

    QJsonObject toJson() const;
    static std::optional<FolderAssignment> fromJson(const QJsonValue& value);
};

// The whole folder tree of one account: the folder file on disk, and the body and reply of the
// folder sync. Deleted folders leave a tombstone (id -> time of deletion), because a folder
// missing from one copy says nothing about whether it was deleted.
struct FolderDocument {
    QList<Folder> folders;
    QList<FolderAssignment> assignments;
    QMap<QString, double> deleted;

    bool operator==(const FolderDocument&) const = default;

    // Tombstones and unfiled rows older than this are forgotten by the merge.
    static constexpr double pruneAfterMs = 365.0 * 24 * 60 * 60 * 1000;

    QJsonObject toJson() const;
    // Compact JSON with sorted keys, every key always present, "folderId" null for an unfiled
    // chat. Throws EncodingError for a number JSON cannot hold (Qt would write it as null).
    QByteArray encoded() const;

    // Lenient: a bad row is skipped, never fatal.
    static FolderDocument fromJson(const QJsonObject& object);
    // None when the bytes are not JSON or the top level is not an object.
    static std::optional<FolderDocument> decode(const QByteArray& bytes);

    // Folds several copies of the document into one, normalised: one folder per id and one row
    // per chat, the newer edit winning; tombstones delete folders not edited after them; rows
    // pointing at a folder that is gone become unfiled; tombstones and unfiled rows older than
    // a year are dropped; folders sorted by order, createdAt, id, rows by chat id. Exact ties go
    // by a fixed text comparison, and fully equal candidates keep the earlier document's.
    static FolderDocument merge(const QList<FolderDocument>& documents, double nowMs);

    // The text ECMAScript's Number::toString gives for x. The merge's tie-break compares it, so
    // every copy of the document, whatever wrote it, breaks ties the same way.
    static QString jsNumber(double x);

    // The one folder-name rule: separators collapse to single spaces, the ends are trimmed, at
    // most 60 Unicode scalars are kept. None when nothing is left.
    static std::optional<QString> cleanName(const QString& name);
    static constexpr int maxNameScalars = 60;
};

} // namespace tesmor
