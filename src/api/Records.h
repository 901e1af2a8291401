#pragma once

// Reply records of the service calls other than the chat stream and the chat-history records.
// Each is a plain value read from JSON whose keys are the field names. A required field that is
// missing, or any field of the wrong JSON type, fails the whole record (fromJson gives nothing);
// an optional field is absent when its key is missing or null. Unknown keys are ignored.

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "api/FieldReader.h"

namespace tesmor {

// One row of the service's chat index.
struct ChatListEntry {
    QString id;
    std::optional<QString> title;
    double updatedAt = 0; // when the service's copy last changed, or was deleted (ms since 1970)
    std::optional<bool> deleted;

    static std::optional<ChatListEntry> fromJson(const QJsonValue& value);
    bool operator==(const ChatListEntry&) const = default;
};

// The result of listChats(): `enabled` false means history is switched off for the account.
struct ChatList {
    bool enabled = true;
    QList<ChatListEntry> chats;
    bool operator==(const ChatList&) const = default;
};

// The state of one media job. Read member by member: a member of another type counts as missing.
struct JobStatus {
    QString status = QStringLiteral("pending"); // "completed", "error", or still running
    std::optional<QString> fileId;
    std::optional<QString> url;
    std::optional<QString> mediaType;
    std::optional<QString> lyrics;
    std::optional<QString> message;

    static JobStatus fromObject(const QJsonObject& object);
    bool operator==(const JobStatus&) const = default;
};

struct Billing {
    bool enabled = false; // false: use is free on this deployment
    std::optional<qint64> balance;
    std::optional<double> creditUsd;
    std::optional<QString> error;

    static std::optional<Billing> fromJson(const QJsonValue& value);
    bool operator==(const Billing&) const = default;
};

// One of the user's API keys as listed; the full key text is never listed.
struct APIKey {
    QString id;
    QString name;
    QString prefix;
    double createdAt = 0; // ms since 1970
    std::optional<double> revokedAt;
    std::optional<double> lastUsedAt;

    static std::optional<APIKey> fromJson(const QJsonValue& value);
    bool operator==(const APIKey&) const = default;
};

struct KeyList {
    QList<APIKey> keys;
    bool enabled = true; // false: key storage is not configured on this deployment
    bool operator==(const KeyList&) const = default;
};

// A key just created; `secret` is returned only this once.
struct NewAPIKey {
    std::optional<QString> id;
    std::optional<QString> name;
    QString secret;

    static std::optional<NewAPIKey> fromJson(const QJsonValue& value);
    bool operator==(const NewAPIKey&) const = default;
};

// One model of the service's current routing pool.
struct PoolModel {
    struct Health {
        std::optional<qint64> samples;
        std::optional<double> ttft;      // time to first token, ms
        std::optional<double> errorRate; // fraction of recent requests that failed

        static std::optional<Health> fromJson(const QJsonValue& value);
        bool operator==(const Health&) const = default;
    };

    QString id;
    QString name;
    std::optional<QString> lab;
    std::optional<Health> health;

    static std::optional<PoolModel> fromJson(const QJsonValue& value);
    bool operator==(const PoolModel&) const = default;
};

// A model family the user can switch on or off; switching it off disables all of `ids`.
struct ModelOption {
    QString id;
    QStringList ids;
    QString name;
    std::optional<QString> lab;
    QString kind; // "chat", "image", "video", "music", ...

    static std::optional<ModelOption> fromJson(const QJsonValue& value);
    bool operator==(const ModelOption&) const = default;
};

struct AccountSettings {
    bool anonymize = false;
    QStringList disabledModels; // order matters for equality

    QJsonObject toJson() const; // both keys, always
    static std::optional<AccountSettings> fromJson(const QJsonValue& value);
    bool operator==(const AccountSettings&) const = default;
};

struct SettingsReply {
    AccountSettings settings;
    QList<ModelOption> models;
    std::optional<qint64> anonymizeCredits;
    std::optional<bool> enabled;

    static std::optional<SettingsReply> fromJson(const QJsonValue& value);
    bool operator==(const SettingsReply&) const = default;
};

// What the pass-through hands back to the renderer page. It never fails: a refusal or a failure
// is itself such a result.
struct PassthroughResult {
    int status = 0;
    QString body;
    QString contentType;
    bool operator==(const PassthroughResult&) const = default;
};

// The folder sync's reply, unjudged: the sync engine decides what each status means.
// `document` is the reply body as a JSON object, for 2xx and 413 only; the folder store decodes
// it leniently into its document.
struct FolderSyncReply {
    int status = 0;
    std::optional<QJsonObject> document;
    std::optional<QString> error;     // the body's string "error", outside 2xx only
    std::optional<double> serverTime; // header "X-Tesmor-Time", ms since 1970

    bool operator==(const FolderSyncReply&) const = default;
};

// A header that must be a bare number: the whole text is the number, with no surrounding white
// space; one leading "+" is allowed (and "-"). A double ("X-Tesmor-Time") is read in C-locale
// syntax and must be finite; a qint64 ("X-Tesmor-Anonymized") is decimal digits within 64 bits.
// Nothing when the text is anything else.
template <typename Number = double> std::optional<Number> parseHeaderNumber(QByteArrayView text);

} // namespace tesmor
