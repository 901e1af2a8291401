#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace tesmor {

// Where the sign-in model keeps its items ("tokens", "profile") between runs. Every failure is
// silent: a failed read looks like a missing item, a failed write or delete leaves the store as
// it was. Main thread only.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's bytes, or nothing. May wait for the answer, so only the start-up restore
    // calls it.
    virtual std::optional<QByteArray> read(const QString& key) = 0;
    // Stores or replaces the item. Returns at once; the write may finish later.
    virtual void write(const QString& key, const QByteArray& data) = 0;
    // Deletes the item; deleting a missing item is no error. Returns at once.
    virtual void remove(const QString& key) = 0;
};

// Items in memory only, for tests and for a machine without a secret service.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& key) override {
        ++reads;
        if (!items.contains(key))
            return std::nullopt;
        return items.value(key);
    }
    void write(const QString& key, const QByteArray& data) override { items.insert(key, data); }
    void remove(const QString& key) override { items.remove(key); }

    QHash<QString, QByteArray> items;
    int reads = 0;
};

} // namespace tesmor
