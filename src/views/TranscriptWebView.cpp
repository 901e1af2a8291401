#include "views/TranscriptWebView.h"

#include "views/RendererWebPage.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace tesmor {

namespace {

// Menu items that would navigate, reload, download, open a window or tab, save or show the
// page's source, or open the inspector. Copy and the other items stay.
constexpr QWebEnginePage::WebAction kRemoved[] = {
    QWebEnginePage::Back,
    QWebEnginePage::Forward,
    QWebEnginePage::Stop,
    QWebEnginePage::Reload,
    QWebEnginePage::ReloadAndBypassCache,
    QWebEnginePage::OpenLinkInThisWindow,
    QWebEnginePage::OpenLinkInNewWindow,
    QWebEnginePage::OpenLinkInNewTab,
    QWebEnginePage::OpenLinkInNewBackgroundTab,
    QWebEnginePage::DownloadLinkToDisk,
    QWebEnginePage::DownloadImageToDisk,
    QWebEnginePage::DownloadMediaToDisk,
    QWebEnginePage::InspectElement,
    QWebEnginePage::SavePage,
    QWebEnginePage::ViewSource,
    QWebEnginePage::ExitFullScreen,
    QWebEnginePage::RequestClose,
};

// The local files among the dragged items, in their order.
QList<QUrl> droppedFiles(const QMimeData* data) {
    QList<QUrl> files;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.append(url);
    return files;
}

} // namespace

TranscriptWebView::TranscriptWebView(QWebEngineProfile* profile, QWidget* parent, Clock* clock)
    : QWebEngineView(parent)
    , m_page(new RendererWebPage(profile, this, clock)) {
    setPage(m_page);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Nothing of the transcript is saved by the engine: links and media are saved, if at all,
    // through the program's own commands.
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
}

TranscriptWebView::~TranscriptWebView() = default;

QMenu* TranscriptWebView::createTrimmedContextMenu() {
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        return nullptr;
    for (const QWebEnginePage::WebAction which : kRemoved)
        if (QAction* action = m_page->action(which))
            menu->removeAction(action);
    // Drop separators left at either end or next to each other.
    const QList<QAction*> actions = menu->actions();
    QAction* previous = nullptr;
    for (QAction* action : actions) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    while (!menu->actions().isEmpty() && menu->actions().constLast()->isSeparator())
        menu->removeAction(menu->actions().constLast());
    return menu;
}

void TranscriptWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createTrimmedContextMenu();
    if (!menu)
        return;
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TranscriptWebView::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWebEngineView::dragEnterEvent(event);
}

void TranscriptWebView::dragMoveEvent(QDragMoveEvent* event) {
    if (!droppedFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWebEngineView::dragMoveEvent(event);
}

void TranscriptWebView::dropEvent(QDropEvent* event) {
    const QList<QUrl> files = droppedFiles(event->mimeData());
    if (files.isEmpty()) {
        QWebEngineView::dropEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onDropFiles)
        onDropFiles(files);
}

} // namespace tesmor
