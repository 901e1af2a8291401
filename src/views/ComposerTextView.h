#pragma once

#include <QImage>
#include <QList>
#include <QTextEdit>
#include <QUrl>

namespace tesmor {

// The composer's text area: plain text only, growing with its content. It knows nothing of the
// application model; the composer connects its signals to the draft and to the model's actions.
//
// Return or keypad Enter submits, unless Shift, Alt or Meta is held or an input method is still
// composing; with one of those modifiers the key inserts a line break ("\n"), never Qt's U+2028.
// Ctrl does not block submitting, so Ctrl+Return sends too.
class ComposerTextView : public QTextEdit {
    Q_OBJECT

public:
    // The least height reported, and the height the composer starts from before any measurement.
    static constexpr int leastReportedHeight = 20;
    static constexpr int initialHeight = 22;

    explicit ComposerTextView(QWidget* parent = nullptr);

    // The text as typed. Qt keeps line breaks as U+2029 (between blocks) or U+2028 (inside one);
    // both read as "\n". Every other character, U+00A0 included, stays as it is.
    QString text() const;
    // Replaces the whole text when it differs from text(). No textEdited() follows, and the new
    // text is measured one event-loop hop later, once the widget has laid it out.
    void setText(const QString& text);

    // The composer's focus counter: every change moves the keyboard focus here, one hop later.
    // The value given first is only noted; a new text view takes the focus by itself.
    void setFocusCounter(int counter);

    // The content height last reported with heightMeasured(), initially initialHeight.
    int reportedHeight() const { return m_height; }
    // The height reported for a laid-out text height: rounded up, at least leastReportedHeight.
    static int heightFor(qreal layoutHeight);

    // True while an input method holds uncommitted text.
    bool isComposing() const { return m_composing; }

    // Lays out the whole text and reports its height when it moved by more than half a pixel.
    void measure();

signals:
    void textEdited(const QString& text);
    void heightMeasured(int height);
    void submitted();
    void filesPasted(const QList<QUrl>& files);
    void imagePasted(const QImage& image);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void typed();
    void focusLater();
    void measureLater();

    int m_height = initialHeight;
    int m_focus = 0;
    bool m_focusKnown = false;
    bool m_focusOnShow = false;
    bool m_composing = false;
    int m_lastWidth = -1;
};

// Local files among the URLs of `source`, in their order.
QList<QUrl> localFiles(const QMimeData* source);
// True when `source` brings files or an image, which the pane's intake takes, not the text.
bool holdsAttachments(const QMimeData* source);

} // namespace tesmor
