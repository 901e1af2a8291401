/*
 * Builds the message composer as a card of three rows and keeps it in step with the application
 * model and a voice recorder. Edits go from the text view to the model; the change signals of
 * model and recorder lead back to refresh(), which works out the controls anew, and to
 * refreshChips(), which rebuilds the attachment strip. Dictation runs in static coroutines that
 * share the recorder and hold the model by guarded pointer, so they can finish after the widget is
 * gone. While m_finishing is set, the destructor and ownerChanged() leave the recording alone,
 * because transcribe() is ending it.
 */
#include "views/ComposerView.h"

#include "app/AppModel.h"
#include "app/Attachments.h"
#include "store/ChatStore.h"
#include "support/Errors.h"
#include "views/AttachmentChip.h"
#include "views/ComposerTextView.h"
#include "views/FilePicker.h"
#include "views/IconButton.h"
#include "views/Ink.h"
#include "views/InkLabel.h"
#include "views/RecordingRow.h"
#include "views/Shapes.h"
#include "views/Symbols.h"
#include "views/TesmorSpinner.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tesmor {

namespace {

constexpr qreal cardRadius = 24;

// The round button at the end of the action row: a 32 px disc in the foreground colour with a
// symbol (or the stop square) in the page colour.
class RoundButton : public QAbstractButton {
public:
    enum class Glyph { Symbol, StopSquare };

    RoundButton(Glyph glyph, const QString& symbol, int symbolSize, const QString& name, const QString& help,
                QWidget* parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
        , m_symbol(symbol)
        , m_symbolSize(symbolSize) {
        setFixedSize(32, 32);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(name);
        setToolTip(plainToolTip(help));
    }

    // The disc's opacity: faint while the button has nothing to do.
    void setDimmed(bool dimmed) {
        if (dimmed != m_dimmed) {
            m_dimmed = dimmed;
            update();
        }
    }
    bool isDimmed() const { return m_dimmed; }

protected:
    // Paints disc, glyph and focus ring in that order. Dimming follows m_dimmed alone, not
    // isEnabled(), so a caller that disables the button has to dim it too.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor disc = Ink::fg();
        if (m_dimmed)
            disc.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(rect()));
        if (m_glyph == Glyph::StopSquare) {
            p.fillPath(continuousRoundedRect(QRectF(11, 11, 10, 10), 2.5), Ink::page());
        } else {
            const QPixmap symbol = Symbols::pixmap(m_symbol, m_symbolSize, Ink::page(), devicePixelRatioF());
            if (!symbol.isNull()) {
                // Centres by logical size, since the pixmap is rendered for the screen's pixel
                // ratio: a symbol 14 px wide starts at (32 - 14) / 2 = 9, whatever its device
                // pixels.
                const QSizeF s = symbol.deviceIndependentSize();
                p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), symbol);
            }
        }
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    Glyph m_glyph;
    QString m_symbol;
    int m_symbolSize;
    bool m_dimmed = false;
};

} // namespace

// The bottom needs the most room because the wide shadow in paintEvent() grows 8 px and is shifted
// 8 px down: it reaches 8 + 8 = 16 px below the card, 8 at the sides and none above.
QMargins ComposerView::shadowMargins() {
    return QMargins(12, 4, 12, 16);
}

// Builds the rows, connects the signals and only then refreshes, because refreshChips() and
// refresh() touch widgets from all three rows. A null model is accepted and tested for in the
// slots.
ComposerView::ComposerView(AppModel* model, bool large, ComposerServices services, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_large(large)
    , m_services(std::move(services))
    , m_height(ComposerTextView::initialHeight) {
    // A picker handed in stays the caller's and has to outlive the composer. The fallback belongs
    // to m_ownPicker, and m_services.picker just points at it.
    if (!m_services.picker) {
        m_ownPicker = std::make_unique<DialogFilePicker>();
        m_services.picker = m_ownPicker.get();
    }
    m_recorder = m_services.makeRecorder ? m_services.makeRecorder() : std::make_shared<VoiceRecorder>();
    setAccessibleName(QStringLiteral("Composer"));

    auto* column = new QVBoxLayout(this);
    const QMargins shadow = shadowMargins();
    column->setContentsMargins(shadow.left() + 16, shadow.top() + 14, shadow.right() + 16,
                               shadow.bottom() + 10);
    column->setSpacing(10);

    // 1. The attachment strip.
    m_strip = new QScrollArea(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_strip->viewport()->setAutoFillBackground(false);
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_chipRow = new QWidget(m_strip);
    m_chipRow->setAutoFillBackground(false);
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    m_strip->setWidget(m_chipRow);
    m_chipRow->setAutoFillBackground(false); // setWidget() turned it on
    column->addWidget(m_strip);

    // 2. The text area, or the recording row in its place.
    m_middle = new QStackedWidget(this);
    m_textArea = new QWidget(m_middle);
    m_placeholder = new InkLabel(QString(), Ink::Subtle, 15, m_textArea);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setContentsMargins(1, 0, 0, 0);
    m_text = new ComposerTextView(m_textArea);
    // The placeholder lies under the text, in the same place.
    auto* layers = new QGridLayout(m_textArea);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(m_placeholder, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    layers->addWidget(m_text, 0, 0);
    m_placeholder->lower();
    m_middle->addWidget(m_textArea);
    m_row = new RecordingRow(m_middle);
    m_middle->addWidget(m_row);
    column->addWidget(m_middle);

    // 3. The action row.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    m_attach = new IconButton(QStringLiteral("plus"), composer::attachHelp, this);
    m_dictate = new IconButton(QStringLiteral("mic"), QStringLiteral("Dictate"), this);
    actions->addWidget(m_attach);
    actions->addWidget(m_dictate);
    actions->addStretch(1);
    m_use = new RoundButton(RoundButton::Glyph::Symbol, QStringLiteral("checkmark"), 13,
                            QStringLiteral("Use what you said"), composer::useHelp, this);
    auto* loadingBox = new QWidget(this);
    loadingBox->setFixedSize(32, 32);
    auto* loadingLayout = new QHBoxLayout(loadingBox);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addWidget(new TesmorLoading(18, Ink::Fg, model ? model->clock() : nullptr, loadingBox), 0,
                             Qt::AlignCenter);
    loadingBox->setAccessibleName(QStringLiteral("Transcribing"));
    m_loading = loadingBox;
    m_stop = new RoundButton(RoundButton::Glyph::StopSquare, QString(), 0, QStringLiteral("Stop"),
                             composer::stopHelp, this);
    m_send = new RoundButton(RoundButton::Glyph::Symbol, QStringLiteral("arrow.up"), 14,
                             QStringLiteral("Send"), composer::sendHelp, this);
    for (QWidget* w : {static_cast<QWidget*>(m_use), m_loading, static_cast<QWidget*>(m_stop),
                       static_cast<QWidget*>(m_send)})
        actions->addWidget(w);
    column->addLayout(actions);

    // Tab goes from the text to attach, dictate and the last control.
    setTabOrder(m_text, m_attach);
    setTabOrder(m_attach, m_dictate);
    setTabOrder(m_dictate, m_use);
    setTabOrder(m_use, m_stop);
    setTabOrder(m_stop, m_send);

    // "Use what you said" answers Return anywhere in the window, but only while recording, so
    // Return reaches every other field the rest of the time.
    m_useShortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
    m_useShortcut->setContext(Qt::WindowShortcut);
    m_useShortcut->setEnabled(false);
    connect(m_useShortcut, &QShortcut::activated, this, &ComposerView::finishVoice);

    connect(m_attach, &QAbstractButton::clicked, this, &ComposerView::pickFiles);
    connect(m_dictate, &QAbstractButton::clicked, this, &ComposerView::toggleVoice);
    connect(m_use, &QAbstractButton::clicked, this, &ComposerView::finishVoice);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->stop();
    });
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->sendDraft();
    });

    // This round trip ends by itself: when the new draft comes back through draftChanged,
    // setText() neither replaces an equal text nor emits textEdited().
    connect(m_text, &ComposerTextView::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_model->setDraft(text);
    });
    connect(m_text, &ComposerTextView::heightMeasured, this, [this](int height) {
        m_height = height;
        refreshTextArea();
    });
    connect(m_text, &ComposerTextView::submitted, this, [this] {
        if (m_model)
            m_model->sendDraft();
    });
    connect(m_text, &ComposerTextView::filesPasted, this, [this](const QList<QUrl>& files) {
        if (m_model)
            m_model->attach(files);
    });
    connect(m_text, &ComposerTextView::imagePasted, this, &ComposerView::pasteImage);

    // The recorder can outlive the composer inside a coroutine. With this as the context object,
    // Qt drops these connections when the composer is destroyed.
    connect(m_recorder.get(), &VoiceRecorder::stateChanged, this, &ComposerView::refresh);
    connect(m_recorder.get(), &VoiceRecorder::elapsedChanged, this,
            [this] { m_row->setElapsed(m_recorder->elapsed()); });
    connect(m_recorder.get(), &VoiceRecorder::levelChanged, this,
            [this] { m_row->setLevel(m_recorder->level()); });

    // Only the composer on screen answers the menu's request to attach files, in every recorder
    // state.

    if (m_model) {
        m_text->setText(m_model->draft());
        m_text->setFocusCounter(m_model->focusComposer());
        connect(m_model, &AppModel::draftChanged, this, [this] {
            m_text->setText(m_model->draft());
            refresh();
        });
        connect(m_model, &AppModel::draftFilesChanged, this, [this] {
            refreshChips();
            refresh();
        });
        connect(m_model, &AppModel::isBusyChanged, this, &ComposerView::refresh);
        connect(m_model, &AppModel::focusComposerChanged, this,
                [this] { m_text->setFocusCounter(m_model->focusComposer()); });
        connect(m_model->store(), &ChatStore::ownerChanged, this, &ComposerView::ownerChanged);
        // Only the composer on screen answers the menu's request to attach files, in every
        // recorder state.
        connect(m_model, &AppModel::tesmorAttach, this, [this] {
            if (isVisible())
                pickFiles();
        });
    }
    refreshChips();
    refresh();
}

// With m_finishing set, transcribe() is already stopping this recorder and holds its own share of
// it, so it must not be stopped a second time here.
ComposerView::~ComposerView() {
    // A recording nobody can see any more is stopped and thrown away; a transcription under way
    // finishes on its own and hands the recorder back then.
    if (m_recorder->state() == VoiceRecorder::State::Recording && !m_finishing)
        discardRecording(m_recorder);
}

void ComposerView::ownerChanged() {
    // Signing out (or another account taking over) leaves this composer's recording behind.
    if (m_recorder->state() == VoiceRecorder::State::Recording && !m_finishing)
        discardRecording(m_recorder);
}

// Nothing is cached: refresh() and canSend() both come through here and so follow the same rules.
ComposerControls ComposerView::controls() const {
    ComposerState state;
    state.recorder = m_recorder->state();
    if (m_model) {
        state.busy = m_model->isBusy();
        state.draft = m_model->draft();
        state.files = m_model->draftFiles();
    }
    return composer::controls(state);
}

bool ComposerView::canSend() const {
    return controls().sendEnabled;
}

int ComposerView::textAreaHeight() const {
    return composer::textAreaHeight(m_height, m_large);
}

// Reads the whole state afresh instead of taking deltas, so signals from the recorder and the
// model can share it and a repeated run gives the same result.
void ComposerView::refresh() {
    const ComposerControls c = controls();
    const VoiceRecorder::State state = m_recorder->state();

    m_placeholder->setText(c.placeholder.value_or(QString()));
    m_placeholder->setVisible(c.placeholder.has_value());
    m_attach->setEnabled(c.attachEnabled);
    m_dictate->setSymbol(c.dictateSymbol);
    m_dictate->setHelp(c.dictateHelp);
    m_dictate->setEnabled(c.dictateEnabled);

    using Last = ComposerControls::Last;
    m_use->setVisible(c.last == Last::UseWhatYouSaid);
    m_loading->setVisible(c.last == Last::Transcribing);
    m_stop->setVisible(c.last == Last::Stop);
    m_send->setVisible(c.last == Last::Send);
    m_send->setEnabled(c.sendEnabled);
    // The member is a plain QAbstractButton because RoundButton exists only in this source file.
    // The cast holds as long as the constructor makes m_send a RoundButton.
    static_cast<RoundButton*>(m_send)->setDimmed(!c.sendEnabled);
    m_useShortcut->setEnabled(state == VoiceRecorder::State::Recording);

    m_row->setState(state);
    m_row->setElapsed(m_recorder->elapsed());
    m_row->setLevel(m_recorder->level());
    // Read before the page is switched; afterwards a return from dictation could not be told from
    // an ordinary refresh, which must not pull the focus.
    const bool wasText = m_middle->currentWidget() == m_textArea;
    m_middle->setCurrentWidget(c.showsText ? m_textArea : static_cast<QWidget*>(m_row));
    if (c.showsText && !wasText) {
        // The text area is back after dictation: it takes the focus as a new one would.
        m_text->setText(m_model ? m_model->draft() : QString());
        m_text->setFocusCounter(m_model ? m_model->focusComposer() : 0);
        if (isVisible())
            m_text->setFocus(Qt::OtherFocusReason);
    }
    refreshTextArea();
    update();
}

void ComposerView::refreshTextArea() {
    const int text = textAreaHeight();
    m_text->setFixedHeight(text);
    m_textArea->setFixedHeight(text);
    // A stacked widget otherwise asks for room for its tallest page, so the stack is pinned to the
    // height of the page being shown.
    m_middle->setFixedHeight(m_middle->currentWidget() == m_textArea ? text : m_row->height());
}

// Walks the new list against the old one, with next as the first old chip not yet used. From A, B,
// C to A, C: A matches at 0 and C at 2, so B between them is dropped and next becomes 3. From A, B
// to B, A: B matches at 1, A is dropped, and A then gets a new chip. m_chips and m_chipFiles run
// in parallel, so an index found in one holds for the other.
void ComposerView::refreshChips() {
    const QList<Attachment> files = m_model ? m_model->draftFiles() : QList<Attachment>();
    // Chips whose attachment is still there, in the same order, stay (their thumbnails are
    // decoded once); the others go. A chip may be the one whose button asked for its removal,
    // so it is let go later, not deleted here.
    QList<AttachmentChip*> chips;
    qsizetype next = 0;
    for (const Attachment& file : files) {
        qsizetype found = next;
        while (found < m_chipFiles.size() && !(m_chipFiles[found] == file))
            ++found;
        if (found < m_chipFiles.size()) {
            for (qsizetype i = next; i < found; ++i)
                dropChip(m_chips[i]);
            chips.append(m_chips[found]);
            next = found + 1;
        } else {
            chips.append(new AttachmentChip(file, m_chipRow));
        }
    }
    for (qsizetype i = next; i < m_chips.size(); ++i)
        dropChip(m_chips[i]);

    // Deleting a layout item doesn't delete its widget, so the kept chips survive. The old
    // trailing stretch goes too, or stretches would pile up.
    while (QLayoutItem* item = m_chipLayout->takeAt(0))
        delete item;
    for (int i = 0; i < chips.size(); ++i) {
        AttachmentChip* chip = chips[i];
        // Chips are known by their place in the list.
        disconnect(chip, &AttachmentChip::removeRequested, this, nullptr);
        // The slot captures the position, so a kept chip has to be wired anew: when the first of
        // three goes, the second's index falls from 1 to 0, and its old connection would remove
        // its neighbour. The list is read again on the click.
        connect(chip, &AttachmentChip::removeRequested, this, [this, i] {
            if (!m_model)
                return;
            QList<Attachment> now = m_model->draftFiles();
            if (i < now.size()) {
                now.removeAt(i);
                m_model->setDraftFiles(now);
            }
        });
        m_chipLayout->addWidget(chip);
        // A new child widget starts hidden, and a layout leaves hidden widgets out of its size
        // hint, so this has to come before the strip's height is taken below.
        chip->show();
    }
    m_chipLayout->addStretch(1);
    m_chips = chips;
    m_chipFiles = files;
    m_strip->setVisible(!files.isEmpty());
    if (!files.isEmpty())
        m_strip->setFixedHeight(m_chipRow->sizeHint().height());
}

// Hides at once because deleteLater() waits for the event loop, and cuts the connection so that a
// chip on its way out can't remove a file by an outdated index.
void ComposerView::dropChip(AttachmentChip* chip) {
    chip->hide();
    chip->disconnect(this);
    chip->deleteLater();
}

void ComposerView::pasteImage(const QImage& image) {
    if (!m_model)
        return;
    try {
        m_model->add(Attachments::from(image, composer::pastedImageName));
    } catch (const Error& e) {
        m_model->show(e.description());
    }
}

// The callback captures a guarded model pointer and not the composer, so it doesn't depend on
// either still being there. An empty choice attaches nothing but still asks for the focus.
void ComposerView::pickFiles() {
    QPointer<AppModel> model(m_model);
    m_services.picker->pickFiles(this, composer::pickerMessage, Attachments::pickerPatterns(),
                                 [model](QList<QUrl> files) {
                                     if (!model)
                                         return;
                                     if (!files.isEmpty())
                                         model->attach(files);
                                     model->requestComposerFocus();
                                 });
}

// The returned tasks are let go: a QCoro task starts at once and runs on without its handle. No
// caller sees an exception, so the coroutines deal with failures themselves.
void ComposerView::toggleVoice() {
    if (m_recorder->state() == VoiceRecorder::State::Recording) {
        discardRecording(m_recorder);
        return;
    }
    startRecording(m_model, m_recorder);
}

// m_finishing is set before the coroutine starts, because the recorder may still say Recording
// while it stops, and a second click or Return would start another transcription. The owner is
// noted now, to be compared when the text arrives.
void ComposerView::finishVoice() {
    if (m_finishing || m_recorder->state() != VoiceRecorder::State::Recording || !m_model)
        return;
    m_finishing = true;
    transcribe(QPointer<ComposerView>(this), m_model, m_recorder, m_model->store()->owner(), m_model->api());
}

QCoro::Task<> ComposerView::startRecording(QPointer<AppModel> model,
                                           std::shared_ptr<VoiceRecorder> recorder) {
    std::exception_ptr failure;
    try {
        co_await recorder->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && model)
        model->show(describe(failure));
}

// The recorder is taken by value so that it lives until stop() is done, even when the call came
// from the destructor. Failures are swallowed, as the recording is unwanted anyway.
QCoro::Task<> ComposerView::discardRecording(std::shared_ptr<VoiceRecorder> recorder) {
    try {
        co_await recorder->stop(false);
    } catch (...) {
    }
}

// Waits twice, for the recording to end and for the transcript, and tests view or model after each
// wait, since both can vanish meanwhile. The composer itself is needed just to clear m_finishing.
QCoro::Task<> ComposerView::transcribe(QPointer<ComposerView> view, QPointer<AppModel> model,
                                       std::shared_ptr<VoiceRecorder> recorder, std::optional<QString> owner,
                                       TesmorAPI api) {
    std::optional<QByteArray> audio;
    try {
        audio = co_await recorder->stop(true);
    } catch (...) {
    }
    if (view)
        view->m_finishing = false;
    if (!audio)
        co_return; // too short to send: nothing is shown, the focus stays

    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        text = co_await api.transcribe(*audio, QStringLiteral("audio/mp4"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Words dictated for one account never land in another's draft: after a sign-out, or a
    // sign-in as someone else, the transcript is dropped without a word.
    if (model && model->store()->owner() == owner) {
        // Either text or failure is set by now, so the other branch has an exception to describe.
        // The draft is read after the wait, which keeps changes made to it in the meantime.
        if (text)
            model->setDraft(composer::withTranscript(model->draft(), *text));
        else
            model->show(composer::transcriptionFailure(failure));
    }
    // Reached on success, on failure and after a change of account, so none of these leaves the
    // recorder waiting for its transcription to end.
    recorder->finished();
    if (model)
        model->requestComposerFocus();
}

void ComposerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);

    // Two soft shadows, drawn as rings of falling opacity (a blur effect would render the whole
    // card offscreen).
    const auto shadow = [&](qreal alpha, qreal radius, qreal dy) {
        // One step per 2 px of radius, but at least one: radius 16 gives 8 shapes, radius 1 gives
        // a single one.
        const int steps = std::max(1, int(radius / 2));
        for (int i = steps; i >= 1; --i) {
            const qreal grow = radius * i / steps;
            QPainterPath ring;
            ring.addRoundedRect(card.adjusted(-grow / 2, -grow / 2 + dy, grow / 2, grow / 2 + dy),
                                cardRadius + grow / 2, cardRadius + grow / 2);
            // The shapes overlap, so the darkness builds up towards the card. Each gets a share of
            // the alpha, cut to a whole number: 255 * 0.06 / 8 = 1.91 becomes 1. With 16 steps it
            // would be 0 and the shadow would vanish.
            p.fillPath(ring, QColor(0, 0, 0, int(255 * alpha / steps)));
        }
    };
    shadow(0.05, 1, 1);
    shadow(0.06, 16, 8);

    // Has to come after the shadows, whose shapes are filled beneath the card too and would darken
    // it.
    p.fillPath(shape, Ink::card());
    QColor border = Ink::line();
    border.setAlphaF(0.9f);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // A 1 px line centred half a pixel inside the card covers just its outermost pixel. The radius
    // shrinks by the same half, to 23.5, so the corners stay concentric.
    QPainterPath inner;
    inner.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
    p.drawPath(inner);
}

} // namespace tesmor
