#pragma once

#include "api/Models.h"
#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "app/AppPlatform.h"
#include "store/FolderDocument.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Debounce.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace tesmor {

class Auth;
class BrowserSession;
class ChatStore;
class ChatSync;
class FileCache;
class FolderStore;
class SecretStore;
class SettingsStore;

// What the application model is built on: the platform services it is given, so that tests can
// stand in for the keychain, the browser, the clock, the folders and the transcript page.
struct AppServices {
    SecretStore* secrets = nullptr;    // required
    BrowserSession* browser = nullptr; // required
    Clock* clock = Clock::system();
    QString chatsDirectory;               // empty: the data location's "Tesmor/Chats"
    QString filesDirectory;               // empty: the cache location's "Tesmor/Files"
    TranscriptPage* transcript = nullptr; // none: a page that is not built yet
    QUrl base;                            // empty: Config::baseURL()
};

// The one application model: it owns the sign-in model and the stores, wires them together,
// keeps them aligned with the signed-in account and holds the main window's state. Main thread
// only; it lives as long as the program.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(std::optional<QString> toast READ toast NOTIFY toastChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(int focusComposer READ focusComposer NOTIFY focusComposerChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    enum class Sheet { Credits, Keys, Routes };
    // The sheet of a raw value ("credits", "keys", "routes"); nothing for any other text.
    static std::optional<Sheet> sheetFrom(const QString& raw);
    static QString rawValue(Sheet sheet);

    // The open folder-name prompt: a new folder (optionally filing a chat into it), or the
    // renaming of a folder.
    struct FolderPrompt {
        enum class Kind { Create, Rename };
        Kind kind = Kind::Create;
        std::optional<QString> filing; // Create: the chat to file into the new folder
        Folder folder;                 // Rename: the folder
        static FolderPrompt create(std::optional<QString> chatId) {
            return {Kind::Create, std::move(chatId), {}};
        }
        static FolderPrompt rename(Folder folder) { return {Kind::Rename, std::nullopt, std::move(folder)}; }
        // "new-" + the chat id (nothing after the dash without one), or "rename-" + the folder id.
        QString id() const;
    };

    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // The parts, made once and never replaced.
    Auth* auth() const { return m_auth.get(); }
    ChatStore* store() const { return m_store.get(); }
    FolderStore* folders() const { return m_folders.get(); }
    FileCache* files() const { return m_files.get(); }
    TranscriptPage* transcript() const { return m_transcript; }
    SettingsStore* settings() const { return m_settings.get(); }
    ChatSync* sync() const { return m_sync.get(); }
    Clock* clock() const { return m_clock; }

    // A fresh service client whose token comes from the sign-in model.
    TesmorAPI api() const;

    // Window state.
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(std::optional<QString> id);
    const std::optional<Sheet>& sheet() const { return m_sheet; }
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<QString>& toast() const { return m_toast; }
    const std::optional<Billing>& billing() const { return m_billing; }
    const std::optional<Chat>& renaming() const { return m_renaming; }
    void setRenaming(std::optional<Chat> chat);
    const std::optional<Chat>& confirmingDelete() const { return m_confirmingDelete; }
    void setConfirmingDelete(std::optional<Chat> chat);
    const std::optional<FolderPrompt>& folderPrompt() const { return m_folderPrompt; }
    void setFolderPrompt(std::optional<FolderPrompt> prompt);
    const std::optional<Folder>& confirmingFolderDelete() const { return m_confirmingFolderDelete; }
    void setConfirmingFolderDelete(std::optional<Folder> folder);
    const QString& draft() const { return m_draft; }
    void setDraft(QString draft);
    const QList<Attachment>& draftFiles() const { return m_draftFiles; }
    void setDraftFiles(QList<Attachment> files);
    int focusComposer() const { return m_focusComposer; }
    void requestComposerFocus();
    const QHash<QString, QString>& audio() const { return m_audio; }
    bool isBusy() const { return m_selection && m_runs.contains(*m_selection); }

    // Work in flight, by chat id (answers) and message id (media polls). Cancelling a token
    // stops that work; the work removes its own entry when it ends.
    const QHash<QString, CancellationToken>& runs() const { return m_runs; }
    const QHash<QString, CancellationToken>& videoPolls() const { return m_videoPolls; }
    void addRun(const QString& chatId, CancellationToken token);
    void removeRun(const QString& chatId);
    void addVideoPoll(const QString& messageId, CancellationToken token);
    void removeVideoPoll(const QString& messageId);

    // Brings every store in line with whoever is signed in. Safe to repeat.
    void syncAccount();
    // Cancels every answer and media poll and finishes the pending messages.
    void cancelRuns();
    // The sign-out sequence every sign-out control runs: work stopped, audio stopped, both
    // stores written out, the session ended, the window state cleared, the stores aligned.
    void signOut();
    // Refreshes the credit balance in the background; errors are ignored.
    void refreshBalance(bool fresh);
    // Shows a toast for 3.5 s; a newer toast replaces it at once.
    void show(const QString& text);
    // Stops all read-aloud and sets every playing or loading message back to idle.
    void stopAudio();
    // Restarts the polls of media still pending. Media polling hooks in here.
    void resumeVideoJobs();

    // The application became active (with the main window open) or inactive.
    void activated();
    void setActive(bool active);

    static constexpr Milliseconds toastDuration{3500};

signals:
    void selectionChanged();
    void sheetChanged();
    void toastChanged();
    void billingChanged();
    void renamingChanged();
    void confirmingDeleteChanged();
    void folderPromptChanged();
    void confirmingFolderDeleteChanged();
    void draftChanged();
    void draftFilesChanged();
    void focusComposerChanged();
    void audioChanged();
    void runsChanged();
    void videoPollsChanged();
    void isBusyChanged();

private:
    void wire();
    void applySelectionRule();
    void leavePrivate(const QString& privateId);
    void setToast(std::optional<QString> text);
    void setBilling(std::optional<Billing> billing);
    void setAudio(const QString& messageId, const QString& state);
    void noteBusy();

    static QCoro::Task<QString> tokenFrom(QPointer<Auth> auth, QPointer<ChatStore> aligned, bool fresh);
    static QCoro::Task<> fetchBalance(QPointer<AppModel> self, TesmorAPI api, bool fresh, QString account);

    Clock* m_clock;
    QUrl m_base;
    Debouncer m_toastTimer; // hides the toast
    NoTranscriptPage m_noPage;

    // Made in this order.
    std::unique_ptr<Auth> m_auth;
    std::unique_ptr<ChatStore> m_store;
    std::unique_ptr<FolderStore> m_folders;
    std::unique_ptr<FileCache> m_files;
    TranscriptPage* m_transcript = nullptr;
    std::unique_ptr<SettingsStore> m_settings;

    std::optional<QString> m_selection;
    std::optional<Sheet> m_sheet;
    std::optional<QString> m_toast;
    std::optional<Billing> m_billing;
    std::optional<Chat> m_renaming;
    std::optional<Chat> m_confirmingDelete;
    std::optional<FolderPrompt> m_folderPrompt;
    std::optional<Folder> m_confirmingFolderDelete;
    QString m_draft;
    QList<Attachment> m_draftFiles;
    int m_focusComposer = 0;
    QHash<QString, QString> m_audio;
    QHash<QString, CancellationToken> m_runs;
    QHash<QString, CancellationToken> m_videoPolls;
    bool m_wasBusy = false;

    std::unique_ptr<ChatSync> m_sync;
};

} // namespace tesmor
