/*
 * Holds one account's settings in memory and keeps them in step with the service through two
 * coroutines, one that loads and one that sends saves. An edit builds a full new settings value,
 * shows it at once and queues only the changed field together with an undo; a single runner then
 * sends the queue front to back. Load and runner share the in-flight and sent counters, which
 * decide whose settings may be applied. Both take an account stamp at the start and check it after
 * every wait, so an account reset makes their late results harmless.
 */
#include "store/SettingsStore.h"

#include "support/Errors.h"

#include <algorithm>

namespace tesmor {

const QList<SettingsStore::Kind>& SettingsStore::kinds() {
    static const QList<Kind> list{
        {QStringLiteral("chat"), QStringLiteral("Chat")},
        {QStringLiteral("image"), QStringLiteral("Images")},
        {QStringLiteral("video"), QStringLiteral("Video")},
        {QStringLiteral("music"), QStringLiteral("Music")},
    };
    return list;
}

SettingsStore::SettingsStore(QObject* parent)
    : QObject(parent) {}

SettingsStore::~SettingsStore() {
    // Ends the requests still waiting; their coroutines hold a QPointer and their own copies, so
    // they can resume after the store is gone.
    m_cancel.cancel();
}

void SettingsStore::load() {
    if (!api || m_loading)
        return;
    setLoading(true);
    // None when a save is under way already.
    const std::optional<quint64> savesBefore = m_inFlight == 0 ? std::optional(m_savesSent) : std::nullopt;
    // Loading is already set here because the coroutine runs at once up to its first wait.
    runLoad(QPointer<SettingsStore>(this), m_account.stamp(), savesBefore, *api, m_cancel);
}

QCoro::Task<> SettingsStore::runLoad(QPointer<SettingsStore> self, Generation::Stamp account,
                                     std::optional<quint64> savesBefore, TesmorAPI api,
                                     CancellationToken cancel) {
    std::optional<SettingsReply> reply;
    std::exception_ptr failure;
    try {
        reply = co_await api.settings(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A reply meant for the account held before a reset writes nothing.
    if (!self || !account.isCurrent())
        co_return;
    // Example: a load starts with 3 saves sent, and a fourth is made and answered meanwhile.
    // Nothing is in flight any more, but 3 differs from 4, so the loaded settings are skipped. An
    // empty savesBefore equals no count, so it skips them too.
    if (reply) {
        // While saves are in flight their optimistic values stand, and a save that answered while
        // the load ran already brought the settings as the service stored them; the rest of the
        // reply is applied anyway.
        if (self->m_inFlight == 0 && savesBefore == self->m_savesSent)
            self->setSettings(reply->settings);
        self->setModels(reply->models);
        if (reply->anonymizeCredits)
            self->setAnonymizeCredits(*reply->anonymizeCredits);
        // A reply that doesn't say counts as enabled, whereas a missing credit price above leaves
        // the old one standing.
        self->setEnabled(reply->enabled.value_or(true));
        self->setError(std::nullopt);
    } else if (!self->m_settings) {
        // With settings held, a failed refresh shows nothing.
        self->setError(describe(failure));
    }
    self->setLoading(false);
}

bool SettingsStore::isOn(const ModelOption& option) const {
    if (!m_settings)
        return true;
    return std::none_of(option.ids.begin(), option.ids.end(),
                        [this](const QString& id) { return m_settings->disabledModels.contains(id); });
}

void SettingsStore::setAnonymize(bool on) {
    if (!m_settings || m_settings->anonymize == on)
        return;
    AccountSettings next = *m_settings;
    next.anonymize = on;
    // The guard above ensures the value really changed, so the opposite of `on` is what stood
    // before.
    save(next, on, std::nullopt, [on](AccountSettings& s) { s.anonymize = !on; });
}

void SettingsStore::set(const ModelOption& option, bool on) {
    if (!m_settings)
        return;
    AccountSettings next = *m_settings;
    next.disabledModels = toggled(next.disabledModels, option.ids, on);
    // No check that the list changed: a switch that changes nothing is still saved.
    const QStringList ids = option.ids;
    // The undo reverses only these ids instead of restoring the old list. With [b] disabled,
    // switching off a gives [a, b]; if c follows before a is refused, [a, b, c] becomes [b, c].
    save(next, std::nullopt, next.disabledModels,
         [ids, on](AccountSettings& s) { s.disabledModels = toggled(s.disabledModels, ids, !on); });
}

QStringList SettingsStore::toggled(const QStringList& list, const QStringList& ids, bool on) {
    if (on) {
        QStringList out;
        for (const QString& id : list)
            if (!ids.contains(id))
                out.append(id);
        return out;
    }
    QStringList out = list + ids;
    // std::unique drops only neighbouring duplicates, so the sort must come first: [c, a] plus [a,
    // b] ends as [a, b, c].
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void SettingsStore::save(AccountSettings next, std::optional<bool> anonymize,
                         std::optional<QStringList> disabledModels, Undo undo) {
    setSettings(std::move(next));
    setError(std::nullopt);
    if (!api)
        return;
    ++m_inFlight;
    ++m_savesSent;
    m_queue.push_back(PendingSave{anonymize, std::move(disabledModels), std::move(undo)});
    // One runner drains the queue, including saves added while it waits. The flag is set before
    // the call, since the runner may finish and clear it before returning.
    if (!m_sending) {
        m_sending = true;
        runSaves(QPointer<SettingsStore>(this), m_account.stamp(), m_cancel);
    }
}

QCoro::Task<> SettingsStore::runSaves(QPointer<SettingsStore> self, Generation::Stamp account,
                                      CancellationToken cancel) {
    while (self && account.isCurrent() && !self->m_queue.empty() && self->api) {
        const PendingSave pending = self->m_queue.front();
        self->m_queue.pop_front();
        const TesmorAPI api = *self->api;
        std::optional<AccountSettings> stored;
        std::exception_ptr failure;
        try {
            stored = co_await api.saveSettings(pending.anonymize, pending.disabledModels, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        // The counters are left alone here: the reset has zeroed them, and they may already count
        // the new account's saves.
        if (!self || !account.isCurrent())
            co_return;
        --self->m_inFlight;
        if (stored) {
            // Only the last save to finish applies what the service stored; it carries every
            // change made before it.
            if (self->m_inFlight == 0)
                self->setSettings(*stored);
        } else {
            // The undo works on the settings as they are now, so later changes survive it.
            if (self->m_settings) {
                AccountSettings undone = *self->m_settings;
                pending.undo(undone);
                self->setSettings(undone);
            }
            // A later save in the queue that succeeds doesn't clear this error; the next edit,
            // successful load or reset does.
            self->setError(describe(failure));
        }
    }
    if (self && account.isCurrent())
        self->m_sending = false;
}

void SettingsStore::resetForAccountChange() {
    m_cancel.cancel();
    // A cancelled token stays cancelled and its copies share that state, so the next account needs
    // a new one.
    m_cancel = CancellationToken();
    m_account.bump();
    m_queue.clear();
    m_sending = false;
    m_inFlight = 0;
    setLoading(false);
    setSettings(std::nullopt);
    setModels({});
    setError(std::nullopt);
}

// Like the setters below, signals only on a real change and after storing it, so handlers read the
// new value.
void SettingsStore::setSettings(std::optional<AccountSettings> value) {
    if (m_settings == value)
        return;
    m_settings = std::move(value);
    emit settingsChanged();
}

void SettingsStore::setModels(QList<ModelOption> value) {
    if (m_models == value)
        return;
    m_models = std::move(value);
    emit modelsChanged();
}

void SettingsStore::setAnonymizeCredits(qint64 value) {
    if (m_anonymizeCredits == value)
        return;
    m_anonymizeCredits = value;
    emit anonymizeCreditsChanged();
}

void SettingsStore::setEnabled(bool value) {
    if (m_enabled == value)
        return;
    m_enabled = value;
    emit enabledChanged();
}

void SettingsStore::setLoading(bool value) {
    if (m_loading == value)
        return;
    m_loading = value;
    emit loadingChanged();
}

void SettingsStore::setError(std::optional<QString> value) {
    if (m_error == value)
        return;
    m_error = std::move(value);
    emit errorChanged();
}

} // namespace tesmor
