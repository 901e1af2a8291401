#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace tesmor {

// The signed-in user, as the identity provider's userinfo reply gives it and as the keychain
// item "profile" keeps it.
struct Profile {
    QString sub; // the account's subject identifier
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> picture; // address of the user's picture

    // The name when it is not empty, else the email as it is, else "You".
    QString displayName() const;

    QJsonObject toJson() const;
    // Unknown keys are ignored; a missing or empty "sub", or a member of the wrong type, makes
    // the whole record unreadable. A null optional member reads as absent.
    static std::optional<Profile> fromJson(const QJsonObject& object);
    static std::optional<Profile> fromJson(const QByteArray& bytes);

    bool operator==(const Profile&) const = default;
};

} // namespace tesmor
