#pragma once

#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "support/Cancellation.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <optional>

namespace tesmor {

class AppModel;

// The state of one presentation of the API keys sheet: the account's keys, whether the service
// stores keys at all, the name being typed, the key created last with its secret, and the last
// failure. The secret lives only here while the sheet is open; close() overwrites it.
//
// The list request made when the sheet is shown belongs to the presentation and is cancelled by
// close(). Creating and revoking run in tasks of their own that nobody cancels; what they bring
// back after close() is dropped unseen.
class KeysSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tesmor::APIKey> keys READ keys NOTIFY keysChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    explicit KeysSheetModel(AppModel* model, QObject* parent = nullptr);
    ~KeysSheetModel() override;

    const QList<APIKey>& keys() const { return m_keys; }
    bool enabled() const { return m_enabled; }
    bool loading() const { return m_loading; }
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    // The key created last in this presentation; its secret is on show.
    const std::optional<NewAPIKey>& fresh() const { return m_fresh; }
    const std::optional<QString>& error() const { return m_error; }
    bool copied() const { return m_copied; }

    // Lists the keys; the presentation's request, cancelled by close().
    void load();
    // Creates a key named from the name field ("Default" when it is blank).
    void create();
    void revoke(const APIKey& key);
    // Puts the secret on the clipboard, marked so that clipboard managers leave it out of their
    // history.
    void copy();
    // The end of the presentation: the list request is cancelled, the secret overwritten in
    // place and dropped, and nothing that arrives later is shown. Repeating it is harmless.
    void close();

    // The name the service is asked for: the field without spaces and tabs at either end
    // (line breaks stay), or "Default" when nothing is left.
    static QString keyName(const QString& typed);
    // The key's prefix, "… · ", its creation date ("MMM d, yyyy") and " · revoked" once revoked.
    static QString keyLine(const APIKey& key, const QLocale& locale = QLocale());
    // The beginning of every key the service makes.
    static QString keyPrefix() { return QStringLiteral("tsm_"); }
    // The shell command of the usage example, for `base`.
    static QString example(const QUrl& base);

    // Overwrites the characters of `text` where they are stored, in every copy that shares
    // them, then empties it.
    static void wipe(QString& text);

signals:
    void keysChanged();
    void enabledChanged();
    void loadingChanged();
    void nameChanged();
    void freshChanged();
    void errorChanged();
    void copiedChanged();

private:
    void setKeys(QList<APIKey> keys);
    void setEnabled(bool enabled);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void setCopied(bool copied);
    void showFresh(NewAPIKey key);
    void dropFresh();

    static QCoro::Task<> runLoad(QPointer<KeysSheetModel> self, TesmorAPI api, CancellationToken cancel);
    static QCoro::Task<> runCreate(QPointer<KeysSheetModel> self, TesmorAPI api, QString name,
                                   CancellationToken presentation);
    static QCoro::Task<> runRevoke(QPointer<KeysSheetModel> self, TesmorAPI api, QString id,
                                   CancellationToken presentation);

    QPointer<AppModel> m_model;
    CancellationToken m_presentation;
    QList<APIKey> m_keys;
    bool m_enabled = true;
    bool m_loading = true;
    QString m_name;
    std::optional<NewAPIKey> m_fresh;
    std::optional<QString> m_error;
    bool m_copied = false;
    bool m_closed = false;
};

// The keys of a KeysSheetModel as a list, one row per key in the service's order.
class KeysListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyLineRole = Qt::UserRole + 1, // the key line under the name
        RevokedRole,                    // bool: no Revoke button
        IdRole,
    };

    explicit KeysListModel(KeysSheetModel* keys, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const APIKey* keyAt(int row) const;

private:
    QPointer<KeysSheetModel> m_keys;
    QList<APIKey> m_rows;
};

} // namespace tesmor
