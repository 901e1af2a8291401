#include "views/DetailView.h"

#include "app/AppModel.h"
#include "app/Attachments.h"
#include "store/ChatStore.h"
#include "support/Errors.h"
#include "views/ComposerTextView.h"
#include "views/EmptyChatView.h"
#include "views/InkLabel.h"
#include "views/PrivateBadge.h"
#include "views/Symbols.h"
#include "views/TranscriptView.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStackedLayout>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tesmor {

namespace {

const QString droppedImageName = QStringLiteral("Dropped image.png");
constexpr int blockWidth = 736;

QAction* toolbarAction(QToolBar* bar, const QString& text, const QString& symbol, const QString& help) {
    auto* action = new QAction(Symbols::icon(symbol), text, bar);
    // The keys named in the help belong to the menu commands, not to these buttons.
    action->setToolTip(help);
    bar->addAction(action);
    return action;
}

} // namespace

DetailView::Page DetailView::pageFor(const std::optional<Chat>& chat) {
    return chat && !chat->messages.isEmpty() ? Page::Transcript : Page::Empty;
}

QString DetailView::titleFor(const std::optional<Chat>& chat, bool isPrivate) {
    if (!chat)
        return QStringLiteral("Tesmor");
    if (isPrivate && chat->messages.isEmpty())
        return QStringLiteral("Private chat");
    return chat->title;
}

QString DetailView::subtitle(const std::optional<Chat>& chat) {
    if (!chat)
        return QString();
    for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it) {
        if (it->role != u"assistant")
            continue;
        // Only the last answer counts; an older answer's model says nothing about this one.
        if (!it->route || !it->route->isObject() || it->route->toObject().isEmpty())
            return QString();
        const QJsonValue name = it->route->toObject().value(QStringLiteral("name"));
        if (!name.isString())
            return QString();
        return QStringLiteral("Auto · ") + name.toString();
    }
    return QString();
}

QString DetailView::windowTitleText(const QString& title) {
    // Qt reads "[*]" as the place of the modified mark and drops it; "[*][*]" shows one.
    QString text = title;
    text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return text;
}

DetailView::Toolbar DetailView::toolbarFor(bool busy, bool privateSelected) {
    return Toolbar{busy, privateSelected, !privateSelected, true};
}

DetailView::DetailView(AppModel* model, ComposerServices services, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_services(std::move(services)) {
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("Chat"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new QToolBar(this);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setIconSize(QSize(16, 16));
    m_subtitle = new QLabel(m_toolbar);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setContentsMargins(12, 0, 0, 0);
    m_toolbar->addWidget(m_subtitle);
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_stop = toolbarAction(m_toolbar, QStringLiteral("Stop"), QStringLiteral("stop.circle"),
                           QStringLiteral("Stop the answer (Ctrl+.)"));
    m_badge = new QWidgetAction(m_toolbar);
    m_badge->setDefaultWidget(new PrivateBadge(m_toolbar));
    m_badge->setText(QStringLiteral("Private chat"));
    m_toolbar->addAction(m_badge);
    m_newPrivate = toolbarAction(m_toolbar, QStringLiteral("New Private Chat"), QStringLiteral("eye.slash"),
                                 QStringLiteral("New private chat, not saved (Shift+Ctrl+N)"));
    m_newChat = toolbarAction(m_toolbar, QStringLiteral("New Chat"), QStringLiteral("square.and.pencil"),
                              QStringLiteral("New chat (Ctrl+N)"));
    column->addWidget(m_toolbar);

    connect(m_stop, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->stop();
    });
    connect(m_newPrivate, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->newPrivateChat();
    });
    connect(m_newChat, &QAction::triggered, this, [this] {
        if (!m_model)
            return;
        // Through the setter, so that leaving a private chat ends it even when nothing changes.
        m_model->setSelection(std::nullopt);
        m_model->requestComposerFocus();
    });

    auto* pages = new QWidget(this);
    m_pages = new QStackedLayout(pages);
    column->addWidget(pages, 1);

    // The transcript page: the transcript over the composer block.
    m_transcriptPage = new QWidget(pages);
    auto* transcriptColumn = new QVBoxLayout(m_transcriptPage);
    transcriptColumn->setContentsMargins(0, 0, 0, 0);
    transcriptColumn->setSpacing(0);
    m_transcript = new TranscriptView(model, m_transcriptPage);
    transcriptColumn->addWidget(m_transcript, 1);
    auto* centre = new QHBoxLayout;
    const QMargins shadow = ComposerView::shadowMargins();
    centre->setContentsMargins(24 - shadow.left(), 4 - shadow.top(), 24 - shadow.right(), 12);
    m_block = new QWidget(m_transcriptPage);
    m_block->setMaximumWidth(blockWidth + shadow.left() + shadow.right());
    m_blockLayout = new QVBoxLayout(m_block);
    m_blockLayout->setContentsMargins(0, 0, 0, 0);
    // The card's shadow takes the room between it and the disclaimer.
    m_blockLayout->setSpacing(0);
    auto* disclaimer = new InkLabel(QStringLiteral("Tesmor can make mistakes. Check important information."),
                                    Ink::Subtle, 12, m_block);
    disclaimer->setAlignment(Qt::AlignCenter);
    m_blockLayout->addWidget(disclaimer);
    centre->addWidget(m_block);
    transcriptColumn->addLayout(centre);
    m_pages->addWidget(m_transcriptPage);

    // The empty page holds an empty-chat pane while it is shown.
    m_emptyPage = new QWidget(pages);
    m_emptyLayout = new QVBoxLayout(m_emptyPage);
    m_emptyLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_emptyPage);

    if (m_model) {
        connect(m_model, &AppModel::selectionChanged, this, &DetailView::refresh);
        connect(m_model, &AppModel::isBusyChanged, this, &DetailView::refresh);
        // Only the shown chat matters: a streamed answer in another chat costs the pane nothing.
        const auto ifShown = [this](const QString& id) {
            if (m_model && m_model->selection() == id)
                refresh();
        };
        connect(m_model->store(), &ChatStore::chatAdded, this, ifShown);
        connect(m_model->store(), &ChatStore::chatChanged, this, ifShown);
        connect(m_model->store(), &ChatStore::chatRemoved, this, ifShown);
        connect(m_model->store(), &ChatStore::chatsReset, this, &DetailView::refresh);
        connect(m_model->store(), &ChatStore::privateChatChanged, this, &DetailView::refresh);
    }
    refresh();
}

DetailView::~DetailView() = default;

ComposerView* DetailView::composer() const {
    if (m_page == Page::Transcript)
        return m_composer;
    return m_empty ? m_empty->composer() : nullptr;
}

QString DetailView::subtitleText() const {
    return m_subtitle->text();
}

void DetailView::refresh() {
    std::optional<Chat> chat;
    bool isPrivate = false;
    bool busy = false;
    if (m_model) {
        chat = m_model->store()->chat(m_model->selection());
        isPrivate = m_model->store()->isPrivate(m_model->selection());
        busy = m_model->isBusy();
    }
    showPage(pageFor(chat));
    m_title = titleFor(chat, isPrivate);
    applyTitle();
    m_subtitle->setText(subtitle(chat));

    const Toolbar bar = toolbarFor(busy, isPrivate);
    m_stop->setVisible(bar.stop);
    m_badge->setVisible(bar.privateBadge);
    m_newPrivate->setVisible(bar.newPrivateChat);
    m_newChat->setVisible(bar.newChat);
}

void DetailView::showPage(Page page) {
    if (m_pageShown && page == m_page)
        return;
    m_pageShown = true;
    m_page = page;
    // The page that is left takes its composer (and the composer its recorder) with it. It goes
    // once the event that caused the change is over: a Return or a click in that very composer
    // may be what sent the first message.
    if (page == Page::Transcript) {
        if (m_empty) {
            m_empty->hide();
            m_empty->deleteLater();
            m_empty = nullptr;
        }
        m_composer = new ComposerView(m_model, false, m_services, m_block);
        m_blockLayout->insertWidget(0, m_composer);
        m_pages->setCurrentWidget(m_transcriptPage);
    } else {
        if (m_composer) {
            m_composer->hide();
            m_composer->deleteLater();
            m_composer = nullptr;
        }
        m_empty = new EmptyChatView(m_model, m_services, m_emptyPage);
        m_emptyLayout->addWidget(m_empty);
        m_pages->setCurrentWidget(m_emptyPage);
    }
    // The empty page's glow is drawn by the pane, under the toolbar too.
    update();
}

void DetailView::applyTitle() {
    // Only the pane on screen names the window; a hidden one (signed out) leaves it alone.
    if (QWidget* w = window(); w != this && isVisible())
        w->setWindowTitle(windowTitleText(m_title));
}

void DetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyTitle();
}

void DetailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor page = Ink::page();
    p.fillRect(rect(), page);
    // The empty pane's glow starts at the top of the whole pane: the toolbar's row lies over it.
    if (m_page == Page::Empty)
        EmptyChatView::paintGlow(p, width(), page);
}

bool DetailView::accept(const QMimeData* dropped) {
    if (!m_model || !dropped)
        return false;
    const QList<QUrl> files = localFiles(dropped);
    if (!files.isEmpty()) {
        for (const QUrl& file : files) {
            m_model->attach({file});
            if (m_model)
                m_model->requestComposerFocus();
        }
        return true;
    }
    if (!dropped->hasImage())
        return false;
    const QImage image = qvariant_cast<QImage>(dropped->imageData());
    if (image.isNull())
        return true; // taken, but nothing could be read from it
    try {
        m_model->add(Attachments::from(image, droppedImageName));
    } catch (const Error& e) {
        m_model->show(e.description());
    }
    return true;
}

void DetailView::dragEnterEvent(QDragEnterEvent* event) {
    if (holdsAttachments(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DetailView::dragMoveEvent(QDragMoveEvent* event) {
    if (holdsAttachments(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DetailView::dropEvent(QDropEvent* event) {
    if (accept(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace tesmor
