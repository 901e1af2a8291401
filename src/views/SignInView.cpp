/*
 * Lays out the sign-in pane, a centred column with one button and an error line, and keeps it in
 * step with the model's Auth object. A click or Return reaches signIn(), which asks the model to
 * start unless a sign-in is already running. Auth's signals lead back to refresh(), which reads
 * the whole state anew and sets the button, the focus and the error from it. The model may be
 * null: the pane then stays idle and signIn() does nothing.
 */
#include "views/SignInView.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "views/Ink.h"
#include "views/InkLabel.h"
#include "views/Marks.h"
#include "views/Shapes.h"
#include "views/TesmorSpinner.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tesmor {

namespace {

QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, Ink::Name ink, QWidget* parent) {
    auto* label = new InkLabel(text, ink, pixels, parent, weight);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// The capsule that starts the sign-in: the provider's mark and "Sign in with Palvo", or the
// loading mark and "Waiting for Palvo…" while a sign-in is under way.
class SignInButton : public QAbstractButton {
public:
    explicit SignInButton(QWidget* parent)
        : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(22, 0, 22, 0);
        row->setSpacing(10);
        auto* icons = new QWidget(this);
        m_icons = new QStackedLayout(icons);
        m_icons->addWidget(new PalvoMark(18, icons));
        m_icons->addWidget(new TesmorLoading(16, Ink::Page, nullptr, icons));
        // Both marks share one fixed square, so the text starts 22 + 18 + 10 = 50 px from the
        // button's edge in either state.
        icons->setFixedSize(18, 18);
        row->addWidget(icons);
        m_text = new InkLabel(QString(), Ink::Page, 14, this, QFont::Medium);
        row->addWidget(m_text);
        setWaiting(false);
    }

    void setWaiting(bool waiting) {
        m_icons->setCurrentIndex(waiting ? 1 : 0);
        m_text->setText(waiting ? QStringLiteral("Waiting for Palvo…")
                                : QStringLiteral("Sign in with Palvo"));
        setAccessibleName(m_text->text());
        // The two texts differ in length, so the width is fixed again after each change; measured
        // any earlier, it would fit the old text.
        setFixedWidth(layout()->sizeHint().width());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = capsule(QRectF(rect()));
        p.fillPath(shape, Ink::fg());
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawPath(shape);
        }
    }

private:
    QStackedLayout* m_icons;
    InkLabel* m_text;
};

} // namespace

SignInView::SignInView(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    setAccessibleName(QStringLiteral("Sign in"));
    // The pane itself must be able to hold the focus, because refresh() parks it here while the
    // button is disabled.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    // This stretch and the equal one at the end centre the column vertically.
    column->addStretch(1);

    auto* mark = new TesmorMark(56, this);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addSpacing(26);
    auto* headline = textLabel(QStringLiteral("Every model. One chat."), 30, QFont::Medium, Ink::Fg, this);
    QFont hf = headline->font();
    hf.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    headline->setFont(hf);
    column->addWidget(headline);
    column->addSpacing(10);
    auto* explanation =
        textLabel(QStringLiteral("Ask anything. Tesmor sends each message to the model that answers "
                                 "it best, and tells you which one it was."),
                  15, QFont::Normal, Ink::Muted, this);
    explanation->setWordWrap(true);
    explanation->setFixedWidth(380);
    // The height of wrapped text depends on its width, so wrapping and width are set before it is
    // measured.
    explanation->setMinimumHeight(explanation->heightForWidth(380));
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addSpacing(30);

    auto* button = new SignInButton(this);
    m_button = button;
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    // The error line, 12 px under the button while there is an error.
    m_errorLine = new QWidget(this);
    auto* errorBox = new QHBoxLayout(m_errorLine);
    // The gap belongs to the container, so hiding that removes the gap and the text together.
    errorBox->setContentsMargins(0, 12, 0, 0);
    m_error = textLabel(QString(), 13, QFont::Normal, Ink::Muted, m_errorLine);
    // An error without words still keeps its line; a long one wraps, at most 380 px wide.
    m_error->setMinimumHeight(m_error->fontMetrics().height());
    m_error->setWordWrap(true);
    m_error->setMaximumWidth(380);
    errorBox->addStretch(1);
    // The large factor gives the label nearly all the width up to its 380 px limit, and the sides
    // share the rest: in a 600 px line, about 110 px each.
    errorBox->addWidget(m_error, 1000);
    errorBox->addStretch(1);
    column->addWidget(m_errorLine);
    column->addSpacing(18);
    auto* note = textLabel(
        QStringLiteral("New to Tesmor? Signing in creates your account, with free credits to start."), 12,
        QFont::Normal, Ink::Subtle, this);
    column->addWidget(note);
    column->addStretch(1);

    connect(m_button, &QAbstractButton::clicked, this, &SignInView::signIn);
    // Return and Enter anywhere on the pane sign in, as the button would.
    // (The keypad's Enter arrives with the keypad modifier.)
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                                      QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The keys work only while the pane or one of its children has the focus, which is why
        // refresh() takes care not to lose it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &SignInView::signIn);
    }
    if (m_model) {
        connect(m_model->auth(), &Auth::isSigningInChanged, this, &SignInView::refresh);
        connect(m_model->auth(), &Auth::lastErrorChanged, this, &SignInView::refresh);
    }
    // A sign-in may already be running or have failed, and the signals tell only of later changes.
    refresh();
}

// The shortcuts stay active while the button is disabled, so a sign-in under way has to be checked
// for here too.
void SignInView::signIn() {
    if (!m_model || m_model->auth()->isSigningIn())
        return;
    m_model->signIn();
}

bool SignInView::showsError() const {
    // isHidden() reports the line's own flag, so the answer holds even while the pane is not on
    // screen, when isVisible() would be false.
    return !m_errorLine->isHidden();
}

void SignInView::refresh() {
    const bool waiting = m_model && m_model->auth()->isSigningIn();
    static_cast<SignInButton*>(m_button)->setWaiting(waiting);
    // The disabled button would take the keyboard focus out of the pane, and Return with it.
    if (waiting && m_button->hasFocus())
        setFocus(Qt::OtherFocusReason);
    // The focus leaves the button before this line and returns after it, since a disabled widget
    // can neither keep nor take it.
    m_button->setEnabled(!waiting);
    if (!waiting && hasFocus())
        m_button->setFocus(Qt::OtherFocusReason);
    const std::optional<QString> error = m_model ? m_model->auth()->lastError() : std::nullopt;
    // The presence of an error decides, not its text, so an empty message still shows the line.
    m_errorLine->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
}

// A pane without a parent is its own window(), and its title is then left alone.
void SignInView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No chat is shown: the window carries the product's name.
    if (QWidget* w = window(); w != this)
        w->setWindowTitle(QStringLiteral("Tesmor"));
}

void SignInView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Ink::page());
}

} // namespace tesmor
