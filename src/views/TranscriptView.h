#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tesmor {

class AppModel;
class TranscriptBridge;

// The detail pane's view of the transcript: it shows the bridge's one web view, taking it in
// when it is shown (the view is never closed, only moved, so the page is not loaded again), and
// keeps the page in line with the selected chat and its busy state on every change of the
// selection, of that chat, of the private chat and of the answers running. Without a bridge
// (a model made without one) it stays empty. In the main window, the web view is first built
// once the window has painted its first frame.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptView(AppModel* model, QWidget* parent = nullptr);
    ~TranscriptView() override;

    TranscriptBridge* bridge() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the selected chat, while this view is on screen.
    void refresh();
    void adopt();
    void release();

    QPointer<AppModel> m_model;
    QPointer<TranscriptBridge> m_bridge;
    QVBoxLayout* m_layout;
    bool m_waitsForFrame = false;
};

} // namespace tesmor
