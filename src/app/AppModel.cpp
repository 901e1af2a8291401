#include "app/AppModel.h"

#include "auth/Auth.h"
#include "auth/AuthError.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FileCache.h"
#include "store/FolderStore.h"
#include "store/SettingsStore.h"
#include "support/Log.h"

#include "api/Config.h"

using namespace std::chrono_literals;

namespace tesmor {

std::optional<AppModel::Sheet> AppModel::sheetFrom(const QString& raw) {
    if (raw == u"credits")
        return Sheet::Credits;
    if (raw == u"keys")
        return Sheet::Keys;
    if (raw == u"routes")
        return Sheet::Routes;
    return std::nullopt;
}

QString AppModel::rawValue(Sheet sheet) {
    switch (sheet) {
    case Sheet::Credits:
        return QStringLiteral("credits");
    case Sheet::Keys:
        return QStringLiteral("keys");
    case Sheet::Routes:
        break;
    }
    return QStringLiteral("routes");
}

QString AppModel::FolderPrompt::id() const {
    if (kind == Kind::Create)
        return QStringLiteral("new-") + filing.value_or(QString());
    return QStringLiteral("rename-") + folder.id;
}

AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent)
    , m_clock(services.clock ? services.clock : Clock::system())
    , m_base(services.base.isEmpty() ? Config::baseURL() : services.base)
    , m_toastTimer(m_clock) {
    const QString chats =
        services.chatsDirectory.isEmpty() ? ChatStore::defaultDirectory() : services.chatsDirectory;
    const QString files =
        services.filesDirectory.isEmpty() ? FileCache::defaultDirectory() : services.filesDirectory;

    // The order matters: the sign-in model restores its session first, and the sync engine,
    // which is given the chat store, comes last.
    m_auth = std::make_unique<Auth>(services.secrets, services.browser, m_clock);
    m_store = std::make_unique<ChatStore>(m_clock, chats);
    m_folders = std::make_unique<FolderStore>(m_clock, chats);
    m_files = std::make_unique<FileCache>(files);
    m_transcript = services.transcript ? services.transcript : &m_noPage;
    m_attention = services.attention ? services.attention : &m_noAttention;
    m_links = services.links ? services.links : &m_desktopLinks;
    m_settings = std::make_unique<SettingsStore>();
    m_sync = std::make_unique<ChatSync>(m_store.get(), m_clock);
    setUpMedia(services);

    wire();
    syncAccount();
}

// Nothing is cancelled here: the stores go with the model, and their delayed work holds them
// weakly; the toast's timer goes with its debouncer.
AppModel::~AppModel() = default;

void AppModel::wire() {
    QPointer<AppModel> self(this);
    // A removal reaches the folders first, then the sync engine's deletions, with the same ids.
    m_store->onRemove = [self](const QStringList& ids) {
        if (!self)
            return;
        self->m_folders->unfile(ids);
        self->m_sync->recordDeletes(ids);
    };
    m_store->onChange = [self] {
        if (self)
            self->m_sync->syncSoon(1500ms);
    };
    m_sync->onUploaded = [self](const QByteArray& bytes, const QString& type, const QString& fileId) {
        if (self)
            self->m_files->store(bytes, type, fileId);
    };
    m_sync->onPulled = [self] {
        if (!self)
            return;
        if (self->m_selection && !self->m_store->chat(self->m_selection))
            self->setSelection(std::nullopt);
        self->resumeVideoJobs();
    };
    m_folders->onNotice = [self](const QString& text) {
        if (self)
            self->show(text);
    };
    const QPointer<Auth> auth(m_auth.get());
    const QPointer<ChatStore> aligned(m_store.get());
    m_folders->refreshToken = [auth, aligned] { return tokenFrom(auth, aligned, true); };
    m_folders->api = api();
    m_sync->api = api();
    m_files->api = api();
    m_settings->api = api();

    // The busy flag follows the selection and the runs.
    connect(this, &AppModel::selectionChanged, this, &AppModel::noteBusy);
    connect(this, &AppModel::runsChanged, this, &AppModel::noteBusy);
}

namespace {

// True when the signed-in account is the one the stores were last aligned with.
bool sameAccount(const Auth& auth, const ChatStore& aligned) {
    const auto& profile = auth.profile();
    return profile && aligned.owner() == profile->sub;
}

} // namespace

QCoro::Task<QString> AppModel::tokenFrom(QPointer<Auth> auth, QPointer<ChatStore> aligned, bool fresh) {
    // A token is handed out only for the account the stores work for. Between a new sign-in's
    // token exchange and the alignment that follows it, the previous account's passes would
    // otherwise send its chats and folders with the new account's token.
    if (!auth || !aligned || !sameAccount(*auth, *aligned))
        throw AuthError::signedOut();
    QString token;
    if (fresh)
        token = co_await auth->refreshAccessToken();
    else
        token = co_await auth->accessToken();
    if (!auth || !aligned || !sameAccount(*auth, *aligned))
        throw AuthError::signedOut();
    co_return token;
}

TesmorAPI AppModel::api() const {
    const QPointer<Auth> auth(m_auth.get());
    const QPointer<ChatStore> aligned(m_store.get());
    return TesmorAPI{[auth, aligned] { return tokenFrom(auth, aligned, false); }, m_base};
}

// ---- Window state ----

void AppModel::setSelection(std::optional<QString> id) {
    if (m_selection != id) {
        m_selection = std::move(id);
        emit selectionChanged();
    }
    // The rule runs after every write, also one that changes nothing.
    applySelectionRule();
}

void AppModel::applySelectionRule() {
    const auto& privateChat = m_store->privateChat();
    if (privateChat && m_selection != privateChat->id)
        leavePrivate(privateChat->id);
}

void AppModel::setSheet(std::optional<Sheet> sheet) {
    if (m_sheet == sheet)
        return;
    m_sheet = sheet;
    emit sheetChanged();
}

void AppModel::setRenaming(std::optional<Chat> chat) {
    if (m_renaming == chat)
        return;
    m_renaming = std::move(chat);
    emit renamingChanged();
}

void AppModel::setConfirmingDelete(std::optional<Chat> chat) {
    if (m_confirmingDelete == chat)
        return;
    m_confirmingDelete = std::move(chat);
    emit confirmingDeleteChanged();
}

void AppModel::setFolderPrompt(std::optional<FolderPrompt> prompt) {
    // The prompt has no equality: every assignment notifies.
    m_folderPrompt = std::move(prompt);
    emit folderPromptChanged();
}

void AppModel::setConfirmingFolderDelete(std::optional<Folder> folder) {
    if (m_confirmingFolderDelete == folder)
        return;
    m_confirmingFolderDelete = std::move(folder);
    emit confirmingFolderDeleteChanged();
}

void AppModel::setDraft(QString draft) {
    if (m_draft == draft)
        return;
    m_draft = std::move(draft);
    emit draftChanged();
}

void AppModel::setDraftFiles(QList<Attachment> files) {
    if (m_draftFiles == files)
        return;
    m_draftFiles = std::move(files);
    emit draftFilesChanged();
}

void AppModel::requestComposerFocus() {
    ++m_focusComposer;
    emit focusComposerChanged();
}

void AppModel::setToast(std::optional<QString> text) {
    if (m_toast == text)
        return;
    m_toast = std::move(text);
    emit toastChanged();
}

void AppModel::setBilling(std::optional<Billing> billing) {
    // The balance is shown as it arrives: every assignment notifies.
    m_billing = std::move(billing);
    emit billingChanged();
}

void AppModel::setAudio(const QString& messageId, const QString& state) {
    m_audio.insert(messageId, state);
    emit audioChanged();
    m_transcript->setAudio(messageId, state);
}

void AppModel::noteBusy() {
    const bool busy = isBusy();
    if (busy == m_wasBusy)
        return;
    m_wasBusy = busy;
    emit isBusyChanged();
}

void AppModel::addRun(const QString& chatId, CancellationToken token) {
    m_runs.insert(chatId, std::move(token));
    emit runsChanged();
}

void AppModel::removeRun(const QString& chatId) {
    m_runs.remove(chatId);
    emit runsChanged();
}

void AppModel::addVideoPoll(const QString& messageId, CancellationToken token) {
    m_videoPolls.insert(messageId, std::move(token));
    emit videoPollsChanged();
}

void AppModel::removeVideoPoll(const QString& messageId) {
    m_videoPolls.remove(messageId);
    emit videoPollsChanged();
}

// ---- Toast ----

void AppModel::show(const QString& text) {
    setToast(text);
    emit toastShown(text);
    // A newer toast replaces the waiting hide, so it never hides the newer text early.
    m_toastTimer.schedule(toastDuration, [self = QPointer<AppModel>(this)] {
        if (self)
            self->setToast(std::nullopt);
    });
}

// ---- Account alignment ----

void AppModel::syncAccount() {
    std::optional<QString> owner;
    if (m_auth->profile())
        owner = m_auth->profile()->sub;

    if (owner != m_store->owner()) {
        cancelRuns();
        m_settings->resetForAccountChange();
    }
    m_store->claim(owner);
    m_folders->claim(owner);
    m_sync->claim(owner);

    if (m_selection && !m_store->chat(m_selection))
        setSelection(std::nullopt);

    if (!m_auth->isSignedIn()) {
        setBilling(std::nullopt);
        return;
    }
    m_folders->syncSoon(0ms);
    m_sync->syncSoon(0ms);
    refreshBalance(false);
    resumeVideoJobs();
}

void AppModel::cancelRuns() {
    for (const auto& token : std::as_const(m_runs))
        token.cancel();
    for (const auto& token : std::as_const(m_videoPolls))
        token.cancel();
    const bool hadRuns = !m_runs.isEmpty();
    const bool hadPolls = !m_videoPolls.isEmpty();
    m_runs.clear();
    m_videoPolls.clear();
    if (hadRuns)
        emit runsChanged();
    if (hadPolls)
        emit videoPollsChanged();
    m_store->stopPending();
}

void AppModel::signOut() {
    cancelRuns();
    stopAudio();
    m_store->flush();
    m_folders->flush();
    m_auth->signOut();
    setSelection(std::nullopt);
    setDraft(QString());
    setDraftFiles({});
    syncAccount();
}

void AppModel::signIn() {
    runSignIn(QPointer<AppModel>(this));
}

QCoro::Task<> AppModel::runSignIn(QPointer<AppModel> self) {
    try {
        // Returns at once when a sign-in already waits for the browser.
        QCoro::Task<> attempt = self->m_auth->signIn();
        co_await attempt;
        if (!self)
            co_return;
        if (const auto& error = self->m_auth->lastError())
            self->show(*error);
        self->syncAccount();
    } catch (...) {
        // Nobody awaits this task; the sign-in model reports its own failures.
    }
}

void AppModel::leavePrivate(const QString& privateId) {
    if (auto it = m_runs.find(privateId); it != m_runs.end()) {
        it->cancel();
        m_runs.erase(it);
        emit runsChanged();
    }
    bool stop = false;
    if (const auto& chat = m_store->privateChat()) {
        for (const auto& message : chat->messages) {
            if (auto poll = m_videoPolls.find(message.id); poll != m_videoPolls.end()) {
                poll->cancel();
                m_videoPolls.erase(poll);
                emit videoPollsChanged();
            }
            if (m_audio.value(message.id, QStringLiteral("idle")) != u"idle")
                stop = true;
        }
    }
    if (stop)
        stopAudio();
    m_store->setPrivateChat(std::nullopt);
}

// ---- Balance ----

void AppModel::refreshBalance(bool fresh) {
    if (!m_auth->isSignedIn())
        return;
    fetchBalance(QPointer<AppModel>(this), api(), fresh, m_auth->profile()->sub);
}

QCoro::Task<> AppModel::fetchBalance(QPointer<AppModel> self, TesmorAPI api, bool fresh, QString account) {
    try {
        Billing billing = co_await api.billing(fresh);
        if (!self)
            co_return;
        // A reply for an account that is no longer signed in would show its credits under the
        // next one.
        const auto& profile = self->m_auth->profile();
        if (!self->m_auth->isSignedIn() || !profile || profile->sub != account)
            co_return;
        self->setBilling(std::move(billing));
    } catch (...) {
        // The previous balance stays; nothing is shown.
    }
}

// ---- Activation ----

void AppModel::activated() {
    refreshBalance(true);
    if (m_auth->isSignedIn())
        m_folders->syncSoon(0ms);
    if (m_auth->isSignedIn())
        m_sync->syncSoon(0ms);
}

void AppModel::setActive(bool active) {
    m_active = active;
    m_sync->setActive(active);
    if (active)
        activated();
}

} // namespace tesmor
