#pragma once

#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "support/Cancellation.h"
#include "support/Generation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace tesmor {

// The signed-in account's privacy and model settings as the service keeps them, the model
// options the user may switch, the extra cost of anonymizing, and whether this deployment
// accepts settings at all. Changes are optimistic: they show at once, are sent in the
// background and are undone, with the error shown, when the service refuses them. Nothing is
// written to disk. Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<tesmor::AccountSettings> settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(QList<tesmor::ModelOption> models READ models NOTIFY modelsChanged)
    Q_PROPERTY(qint64 anonymizeCredits READ anonymizeCredits NOTIFY anonymizeCreditsChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    struct Kind {
        QString kind;
        QString label;
    };
    // The groups the Models tab shows, in order.
    static const QList<Kind>& kinds();

    explicit SettingsStore(QObject* parent = nullptr);
    ~SettingsStore() override;

    const std::optional<AccountSettings>& settings() const { return m_settings; }
    const QList<ModelOption>& models() const { return m_models; }
    qint64 anonymizeCredits() const { return m_anonymizeCredits; }
    bool enabled() const { return m_enabled; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }

    // The service client; set once by the application model. Without one nothing is sent.
    std::optional<TesmorAPI> api;

    // Saves sent (or waiting to be sent) and not yet answered.
    int inFlight() const { return m_inFlight; }

    // Fetches the settings once, unless a load already runs.
    void load();
    // Whether the option shows as switched on: false when any of its ids is disabled.
    bool isOn(const ModelOption& option) const;
    void setAnonymize(bool on);
    void set(const ModelOption& option, bool on);

    // Empties the store for another account: the settings, the options and the error go, the
    // load and the saves outstanding are aborted, and whatever they still deliver is dropped,
    // so nothing of the previous account becomes the base of the new account's saves.
    void resetForAccountChange();

    // The disabled list after switching `ids` on (every occurrence removed, order kept) or off
    // (the union, without duplicates, sorted).
    static QStringList toggled(const QStringList& list, const QStringList& ids, bool on);

signals:
    void settingsChanged();
    void modelsChanged();
    void anonymizeCreditsChanged();
    void enabledChanged();
    void loadingChanged();
    void errorChanged();

private:
    using Undo = std::function<void(AccountSettings&)>;
    struct PendingSave {
        std::optional<bool> anonymize;
        std::optional<QStringList> disabledModels;
        Undo undo;
    };

    void save(AccountSettings next, std::optional<bool> anonymize, std::optional<QStringList> disabledModels,
              Undo undo);
    void setSettings(std::optional<AccountSettings> value);
    void setModels(QList<ModelOption> value);
    void setAnonymizeCredits(qint64 value);
    void setEnabled(bool value);
    void setLoading(bool value);
    void setError(std::optional<QString> value);

    static QCoro::Task<> runLoad(QPointer<SettingsStore> self, Generation::Stamp account,
                                 std::optional<quint64> savesBefore, TesmorAPI api, CancellationToken cancel);
    static QCoro::Task<> runSaves(QPointer<SettingsStore> self, Generation::Stamp account,
                                  CancellationToken cancel);

    std::optional<AccountSettings> m_settings;
    QList<ModelOption> m_models;
    qint64 m_anonymizeCredits = 2;
    bool m_enabled = true;
    bool m_loading = false;
    std::optional<QString> m_error;
    int m_inFlight = 0;
    // Counts the saves sent. A load's settings are taken only when no save was under way at any
    // time while it ran: the service may have read them before a save that answered first.
    quint64 m_savesSent = 0;

    // Bumped by every account reset. A load or save answers only into the account it began for.
    Generation m_account;
    CancellationToken m_cancel;
    // Saves each carry a whole disabled list, and requests to one host can finish out of
    // order, so they go to the service one at a time, in the order they were made.
    std::deque<PendingSave> m_queue;
    bool m_sending = false;
};

} // namespace tesmor
