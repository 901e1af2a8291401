#include "views/ComposerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <cmath>
#include <utility>

namespace tesmor {

QList<QUrl> localFiles(const QMimeData* source) {
    QList<QUrl> files;
    if (!source || !source->hasUrls())
        return files;
    for (const QUrl& url : source->urls())
        if (url.isLocalFile())
            files.append(url);
    return files;
}

bool holdsAttachments(const QMimeData* source) {
    return source && (!localFiles(source).isEmpty() || source->hasImage());
}

ComposerTextView::ComposerTextView(QWidget* parent)
    : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    // The card paints the background; the text sits on it.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);

    QFont f = font();
    f.setPixelSize(15);
    setFont(f);
    document()->setDefaultFont(f);
    // No inset around the text, one pixel of padding at each side of a line.
    document()->setDocumentMargin(0);
    setViewportMargins(1, 0, 1, 0);
    setAccessibleName(QStringLiteral("Message"));

    connect(this, &QTextEdit::textChanged, this, &ComposerTextView::typed);

    // A new text view takes the focus and reports its height once it is shown.
    QPointer<ComposerTextView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
        else
            // Made behind another pane (the sign-in screen): it takes the focus when it first
            // comes on screen instead.
            self->m_focusOnShow = true;
        self->measure();
    });
}

void ComposerTextView::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    if (std::exchange(m_focusOnShow, false))
        focusLater();
}

QString ComposerTextView::text() const {
    QString raw = document()->toRawText();
    for (QChar& c : raw)
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('\n');
    return raw;
}

void ComposerTextView::setText(const QString& text) {
    if (this->text() == text)
        return;
    {
        const QSignalBlocker blocker(this);
        setPlainText(text);
        moveCursor(QTextCursor::End);
    }
    measureLater();
}

void ComposerTextView::setFocusCounter(int counter) {
    if (!m_focusKnown) {
        m_focusKnown = true;
        m_focus = counter;
        return;
    }
    if (counter == m_focus)
        return;
    m_focus = counter;
    focusLater();
}

int ComposerTextView::heightFor(qreal layoutHeight) {
    return std::max(int(std::ceil(layoutHeight)), leastReportedHeight);
}

void ComposerTextView::measure() {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    if (!layout)
        return;
    document()->setTextWidth(viewport()->width());
    const int used = int(std::ceil(layout->documentSize().height()));
    if (std::abs(used - m_height) <= 0.5)
        return;
    const int height = heightFor(used);
    if (height == m_height)
        return;
    m_height = height;
    emit heightMeasured(m_height);
}

void ComposerTextView::typed() {
    emit textEdited(text());
    measure();
}

void ComposerTextView::focusLater() {
    QPointer<ComposerTextView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void ComposerTextView::measureLater() {
    QPointer<ComposerTextView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->measure();
    });
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!returnKey || m_composing) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    const Qt::KeyboardModifiers blocking = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!(event->modifiers() & blocking)) {
        emit submitted();
        return;
    }
    // Qt would insert U+2028 for Shift and nothing for Alt or Meta; every one of them is a line
    // break here.
    textCursor().insertText(QStringLiteral("\n"));
    ensureCursorVisible();
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event) {
    m_composing = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
}

bool ComposerTextView::canInsertFromMimeData(const QMimeData* source) const {
    return holdsAttachments(source) || QTextEdit::canInsertFromMimeData(source);
}

void ComposerTextView::insertFromMimeData(const QMimeData* source) {
    if (!source)
        return;
    // Files first, then an image when there is no text, then the text without its formatting.
    const QList<QUrl> files = localFiles(source);
    if (!files.isEmpty()) {
        emit filesPasted(files);
        return;
    }
    if (!source->hasText() && source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            emit imagePasted(image);
            return;
        }
    }
    if (!source->hasText())
        return;
    QMimeData plain;
    plain.setText(source->text());
    QTextEdit::insertFromMimeData(&plain);
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int width = viewport()->width();
    if (width == m_lastWidth)
        return;
    m_lastWidth = width;
    measureLater();
}

// Dragged files and images belong to the pane around the composer, which attaches them; the
// event is ignored so that it travels up to it. Dragged text is dropped into the text as usual.
void ComposerTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (holdsAttachments(event->mimeData())) {
        event->ignore();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void ComposerTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (holdsAttachments(event->mimeData())) {
        event->ignore();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void ComposerTextView::dropEvent(QDropEvent* event) {
    if (holdsAttachments(event->mimeData())) {
        event->ignore();
        return;
    }
    QTextEdit::dropEvent(event);
}

} // namespace tesmor
