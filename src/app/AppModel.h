#pragma once

#include "api/Models.h"
#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "app/AppPlatform.h"
#include "app/FilePlatform.h"
#include "app/MediaPlatform.h"
#include "store/FolderDocument.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Debounce.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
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
    Attention* attention = nullptr;       // none: nothing is asked
    LinkOpener* links = nullptr;          // none: the desktop's default handler
    // Read-aloud, saving and copying. None: the speakers through Qt Multimedia and the desktop's
    // clipboard; without a save dialog, saving asks nobody and saves nothing.
    AudioOutput* audioOutput = nullptr;
    SaveDialog* saveDialog = nullptr;
    Clipboard* clipboard = nullptr;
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
    // The clipboard the model copies to; views copying on the model's behalf use it too.
    Clipboard* clipboard() const { return m_clipboard; }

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
    // The sign-in sequence every sign-in control runs: the browser sign-in in a task of its own
    // (returns at once; a second call while one waits opens no second browser), its failure as a
    // toast, then the stores aligned with whoever is signed in.
    void signIn();
    // Refreshes the credit balance in the background; errors are ignored.
    void refreshBalance(bool fresh);
    // Shows a toast for 3.5 s; a newer toast replaces it at once.
    void show(const QString& text);
    // Stops all read-aloud and sets every playing or loading message back to idle.
    void stopAudio();
    // Restarts the polls of media still pending. Media polling hooks in here.
    void resumeVideoJobs();

    // The application became active (with the main window open) or inactive. Until it is told
    // otherwise the model counts itself active.
    void activated();
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // ---- Sending and answer runs (AppModelRuns.cpp) ----
    // Sends a message in the selected chat, or in a new one; nothing while that chat answers.
    void send(const QString& text, const QList<Attachment>& files);
    // Sends the draft and its files, unless the selected chat is busy.
    void sendDraft();
    // Replaces the selected chat's last answer by a new one.
    void retry();
    // Cancels the selected chat's answer; its own end removes it from runs().
    void stop();
    // The failure stored on a message for an error a run ended with.
    static MessageError messageError(const std::exception_ptr& error);
    // The messages of a chat as they are sent back to the service (AppModelHistory.cpp).
    static QList<ChatMessage> history(const QList<ChatMessage>& messages);

    // ---- Chat and folder actions, links (AppModelActions.cpp) ----
    // Opens a new, empty private chat in place of any other, and selects it.
    void newPrivateChat();
    void deleteChat(const Chat& chat);
    void submitFolderName(const QString& name, const FolderPrompt& prompt);
    // Opens a web or mail link outside the program; any other text is ignored.
    void open(const QString& link);

    static constexpr Milliseconds toastDuration{3500};

    // ---- Read-aloud, saving and copying, attachments (AppModelAudio.cpp, AppModelFiles.cpp) ----
    // Reads a message aloud, or stops it when it is already loading or playing.
    void speak(const QString& messageId, const QString& text);
    // The player of the message read aloud last; none once stopped.
    AudioPlayer* player() const { return m_player.get(); }
    // Asks where to save the selected chat's media of a message and writes it there.
    void saveMedia(const QString& messageId);
    // The name the save dialog offers for a media: "Tesmor image.png" and the like.
    static QString defaultMediaName(const Media& media);
    // Puts the selected chat's latest answer with text on the clipboard.
    void copyLastAnswer();
    // Takes each file in turn into the draft's attachments; every failure becomes a toast.
    void attach(const QList<QUrl>& urls);
    // Appends one attachment to the draft; throws AttachmentError (too many) when it is full.
    void add(const Attachment& file);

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
    // Every show(), also of the text already on show, so a toast view can announce it again.
    void toastShown(const QString& text);
    // The menu asks the composer to open its file picker.
    void tesmorAttach();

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
    static QCoro::Task<> runSignIn(QPointer<AppModel> self);

    // Answer runs and media polls (AppModelRuns.cpp, AppModelPolls.cpp).
    struct RunStart;
    void run(const QString& chatId, QList<ChatMessage> history, const QString& assistantId);
    static QCoro::Task<> runAnswer(QPointer<AppModel> self, RunStart start);
    void patchAnswer(const RunStart& start, const std::function<void(ChatMessage&)>& edit);
    void endRun(const RunStart& start);
    void pollJob(const QString& chatId, const QString& messageId);
    static QCoro::Task<> pollMedia(QPointer<AppModel> self, QString chatId, QString messageId,
                                   std::optional<QString> owner, TesmorAPI api, CancellationToken token);
    std::optional<Media> pendingMedia(const QString& chatId, const QString& messageId) const;
    void writeMedia(const QString& chatId, const QString& messageId, const std::function<void(Media&)>& edit);
    void askForAttention();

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
    bool m_active = true;
    Attention* m_attention;
    LinkOpener* m_links;
    NoAttention m_noAttention;
    DesktopLinkOpener m_desktopLinks;

    std::unique_ptr<ChatSync> m_sync;

    // Read-aloud, saving and copying (AppModelAudio.cpp, AppModelFiles.cpp).
    void setUpMedia(const AppServices& services);
    bool startPlayer(const QString& messageId, const QByteArray& bytes);
    void playerEnded(PlayerDelegate* delegate, const QString& messageId, bool failed);
    void dropPlayer();
    static QCoro::Task<> fetchSpeech(QPointer<AppModel> self, TesmorAPI api, QString messageId, QString text,
                                     quint64 request);
    static QCoro::Task<> saveMediaAs(QPointer<AppModel> self, SaveDialog* dialog, Media media,
                                     QString defaultName);
    std::unique_ptr<AudioOutput> m_ownAudioOutput;
    AudioOutput* m_audioOutput = nullptr;
    SaveDialog* m_saveDialog = nullptr;
    std::unique_ptr<Clipboard> m_ownClipboard;
    Clipboard* m_clipboard = nullptr;
    std::unique_ptr<AudioPlayer> m_player;
    std::unique_ptr<PlayerDelegate> m_playerDelegate;
    // The newest speech request of each message; an older one's outcome changes nothing.
    QHash<QString, quint64> m_speechRequests;
    quint64 m_lastSpeechRequest = 0;
};

} // namespace tesmor
