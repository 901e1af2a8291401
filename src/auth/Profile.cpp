#include "auth/Profile.h"

#include <QJsonDocument>

namespace tesmor {

QString Profile::displayName() const {
    if (name && !name->isEmpty())
        return *name;
    if (email)
        return *email;
    return QStringLiteral("You");
}

QJsonObject Profile::toJson() const {
    QJsonObject o{{QStringLiteral("sub"), sub}};
    if (name)
        o.insert(QStringLiteral("name"), *name);
    if (email)
        o.insert(QStringLiteral("email"), *email);
    if (picture)
        o.insert(QStringLiteral("picture"), *picture);
    return o;
}

namespace {
// False when the member is present with a type other than text (null counts as absent).
bool readOptional(const QJsonObject& o, const QString& key, std::optional<QString>* out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}
} // namespace

std::optional<Profile> Profile::fromJson(const QJsonObject& o) {
    // An empty subject names no account: the account files would be the hidden ".json",
    // ".sync.json" and ".folders.json", shared by every profile without one.
    const QJsonValue sub = o.value(QStringLiteral("sub"));
    if (!sub.isString() || sub.toString().isEmpty())
        return std::nullopt;
    Profile p;
    p.sub = sub.toString();
    if (!readOptional(o, QStringLiteral("name"), &p.name) ||
        !readOptional(o, QStringLiteral("email"), &p.email) ||
        !readOptional(o, QStringLiteral("picture"), &p.picture))
        return std::nullopt;
    return p;
}

std::optional<Profile> Profile::fromJson(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    return fromJson(doc.object());
}

} // namespace tesmor
