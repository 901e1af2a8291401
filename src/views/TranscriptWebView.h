#pragma once

#include "support/Clock.h"

#include <QList>
#include <QUrl>
#include <QWebEngineView>
#include <functional>

class QMenu;
class QWebEngineProfile;

namespace tesmor {

class RendererWebPage;

// The web view that shows the transcript page. It takes files dropped onto it (handing them to
// onDropFiles, in their order), offers a context menu without anything that navigates, downloads,
// opens windows or inspects, and cancels every download. Its page (a RendererWebPage, owned by
// the view) belongs to `profile`, which must outlive the view.
class TranscriptWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit TranscriptWebView(QWebEngineProfile* profile, QWidget* parent = nullptr,
                               Clock* clock = Clock::system());
    ~TranscriptWebView() override;

    RendererWebPage* rendererPage() const { return m_page; }

    // Local files dropped onto the transcript.
    std::function<void(const QList<QUrl>&)> onDropFiles;

    // The engine's context menu for the last request, trimmed; the caller owns it.
    QMenu* createTrimmedContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    RendererWebPage* m_page;
};

} // namespace tesmor
