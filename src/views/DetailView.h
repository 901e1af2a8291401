#pragma once

#include "api/Models.h"
#include "views/ComposerView.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QAction;
class QLabel;
class QMimeData;
class QStackedLayout;
class QToolBar;
class QVBoxLayout;
class QWidgetAction;

namespace tesmor {

class AppModel;
class EmptyChatView;
class TranscriptView;

// The right-hand side of the main window: the selected chat's transcript with the composer
// under it, or the empty-chat pane when there is nothing to show yet; the window's title, the
// subtitle with the answering model, and the toolbar for stopping an answer and starting chats.
// Files and images dropped anywhere on it are attached.
//
// The composer is made anew only when the page changes (transcript ↔ empty): a streamed answer,
// a rename, a busy change or a switch between two chats with messages keep it, with its
// recorder and cursor.
class DetailView : public QWidget {
    Q_OBJECT

public:
    enum class Page { Transcript, Empty };

    DetailView(AppModel* model, ComposerServices services = {}, QWidget* parent = nullptr);
    ~DetailView() override;

    // What the pane shows for a chat (or none), as plain functions.
    static Page pageFor(const std::optional<Chat>& chat);
    static QString titleFor(const std::optional<Chat>& chat, bool isPrivate);
    // "Auto · " and the answering model of the chat's last answer, or nothing.
    static QString subtitle(const std::optional<Chat>& chat);
    // A title for QWidget::setWindowTitle, which would swallow a literal "[*]".
    static QString windowTitleText(const QString& title);

    struct Toolbar {
        bool stop = false;
        bool privateBadge = false;
        bool newPrivateChat = false;
        bool newChat = true;
        bool operator==(const Toolbar&) const = default;
    };
    static Toolbar toolbarFor(bool busy, bool privateSelected);

    // The drop intake: each local file is attached on its own, each followed by a focus request
    // to the composer; without files an image is attached as "Dropped image.png". True when
    // something was taken.
    bool accept(const QMimeData* dropped);

    Page page() const { return m_page; }
    QString title() const { return m_title; }
    QString subtitleText() const;
    ComposerView* composer() const;
    EmptyChatView* emptyChat() const { return m_empty; }
    TranscriptView* transcript() const { return m_transcript; }
    QToolBar* toolBar() const { return m_toolbar; }
    QAction* stopAction() const { return m_stop; }
    QWidgetAction* privateBadgeAction() const { return m_badge; }
    QAction* newPrivateChatAction() const { return m_newPrivate; }
    QAction* newChatAction() const { return m_newChat; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void showPage(Page page);
    void applyTitle();

    QPointer<AppModel> m_model;
    ComposerServices m_services;
    Page m_page = Page::Empty;
    bool m_pageShown = false;
    QString m_title;

    QToolBar* m_toolbar = nullptr;
    QLabel* m_subtitle = nullptr;
    QAction* m_stop = nullptr;
    QWidgetAction* m_badge = nullptr;
    QAction* m_newPrivate = nullptr;
    QAction* m_newChat = nullptr;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_transcriptPage = nullptr;
    QWidget* m_block = nullptr;
    QVBoxLayout* m_blockLayout = nullptr;
    TranscriptView* m_transcript = nullptr;
    QPointer<ComposerView> m_composer;
    QWidget* m_emptyPage = nullptr;
    QVBoxLayout* m_emptyLayout = nullptr;
    EmptyChatView* m_empty = nullptr;
};

} // namespace tesmor
