/*
 * Draws the model's toast as a capsule and animates it with two independent runs: one drives
 * m_presence, which place() turns into a vertical position and paintEvent() into opacity, the
 * other drives m_width. follow() takes in model changes and starts its runs from the values now on
 * screen, so an interruption causes no jump. The widget spans its parent's width and is taller
 * than the capsule by the shadow margin above and below; the parent's resizes reach it through an
 * event filter.
 */
#include "views/ToastView.h"

#include "app/AppModel.h"
#include "views/Ink.h"
#include "views/Shapes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tesmor {

namespace {

// Room around the capsule for its shadow (radius 12, 4 px down).
constexpr qreal shadowMargin = 24;
constexpr qreal shadowRadius = 12;
constexpr QPointF shadowOffset(0, 4);

qreal springCurve(qreal progress) {
    return ToastView::spring(progress);
}

// To assistive technology the toast is a notification whose name is its text.
class ToastAccessible : public QAccessibleWidget {
public:
    explicit ToastAccessible(ToastView* toast)
        : QAccessibleWidget(toast, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        auto* toast = static_cast<ToastView*>(widget());
        // text() keeps the old words while the toast leaves, so the name goes by isShowing() and
        // is empty as soon as the model drops the toast.
        if (t == QAccessible::Name)
            return toast->isShowing() ? toast->text() : QString();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* toastFactory(const QString&, QObject* object) {
    if (auto* toast = qobject_cast<ToastView*>(object))
        return new ToastAccessible(toast);
    return nullptr;
}

} // namespace

qreal ToastView::spring(qreal progress) {
    // The formula has not settled at the end: at 0.5 s it gives about 1.006, so the ends are
    // pinned to exactly 0 and 1.
    if (progress >= 1)
        return 1;
    if (progress <= 0)
        return 0;
    const qreal response = 0.5, damping = 0.85;
    const qreal omega = 2 * M_PI / response;
    const qreal omegaD = omega * std::sqrt(1 - damping * damping);
    const qreal t = progress * (animationMs / 1000.0);
    const qreal decay = std::exp(-damping * omega * t);
    return 1 - decay * (std::cos(omegaD * t) + (damping * omega / omegaD) * std::sin(omegaD * t));
}

ToastView::ToastView(AppModel* model, QWidget* overlaid)
    : QWidget(overlaid)
    , m_model(model) {
    // A static's initialiser runs once per process, so the factory is installed once however many
    // toasts are made.
    static const bool accessible = [] {
        QAccessible::installFactory(toastFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(fontPx);
    setFont(f);

    QEasingCurve easing;
    easing.setCustomType(springCurve);
    for (QVariantAnimation* a : {&m_presenceAnimation, &m_widthAnimation}) {
        a->setDuration(animationMs);
        a->setEasingCurve(easing);
    }
    connect(&m_presenceAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_presence = v.toReal();
        place();
    });
    connect(&m_presenceAnimation, &QVariantAnimation::finished, this, [this] {
        // Entrances finish here as well; only a finished departure hides the widget and drops the
        // text that was kept for fading out.
        if (!m_showing) {
            hide();
            m_text.clear();
        }
    });
    connect(&m_widthAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_width = v.toReal();
        update();
    });

    overlaid->installEventFilter(this);
    if (m_model)
        connect(m_model, &AppModel::toastChanged, this, &ToastView::follow);
    hide();
    follow();
}

qreal ToastView::maxTextWidth() const {
    const QWidget* p = parentWidget();
    // In a parent 400 px wide the text gets 400 - 32 - 48 = 320 px, and a capsule that fills it is
    // 352 px wide, which leaves 24 px at each side.
    return std::max<qreal>(40, (p ? p->width() : 400) - 2 * padX - 48);
}

QSizeF ToastView::capsuleSize(const QString& text) const {
    const QFontMetricsF fm(font());
    const QRectF r =
        fm.boundingRect(QRectF(0, 0, maxTextWidth(), 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text);
    const qreal h = std::max(r.height(), fm.height());
    return {std::ceil(r.width()) + 2 * padX, std::ceil(h) + 2 * padY};
}

qreal ToastView::stripHeight() const {
    return capsuleSize(m_text).height() + 2 * shadowMargin;
}

QRectF ToastView::capsuleRect() const {
    const QSizeF size(m_width, capsuleSize(m_text).height());
    return QRectF(QPointF((width() - size.width()) / 2, shadowMargin), size);
}

void ToastView::follow() {
    const std::optional<QString> toast = m_model ? m_model->toast() : std::nullopt;
    if (toast) {
        const bool wasShowing = m_showing;
        m_showing = true;
        m_text = *toast;
        const qreal target = capsuleSize(m_text).width();
        if (wasShowing) {
            m_widthAnimation.stop();
            m_widthAnimation.setStartValue(m_width);
            m_widthAnimation.setEndValue(target);
            m_widthAnimation.start();
        } else {
            m_widthAnimation.stop();
            m_width = target;
        }
        // A text that replaces another leaves the entrance alone; one that arrives during a
        // departure turns it round from the current presence.
        if (!wasShowing || m_presenceAnimation.endValue().toReal() < 1) {
            m_presenceAnimation.stop();
            m_presenceAnimation.setStartValue(m_presence);
            m_presenceAnimation.setEndValue(1.0);
            m_presenceAnimation.start();
        }
        show();
        raise();
        announce();
        place();
        update();
    } else if (m_showing) {
        m_showing = false;
        m_presenceAnimation.stop();
        m_presenceAnimation.setStartValue(m_presence);
        m_presenceAnimation.setEndValue(0.0);
        m_presenceAnimation.start();
        announce();
    }
}

void ToastView::announce() {
    // Every new text, even the same words again, is news to someone listening.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void ToastView::place() {
    const QWidget* p = parentWidget();
    if (!p)
        return;
    const qreal h = stripHeight();
    const qreal capsuleH = h - 2 * shadowMargin;
    // With a parent 800 px high and a capsule of 32, the widget rests at 648, which puts the
    // capsule from 672 to 704, 96 px above the edge. Away is 776, which puts the capsule's top
    // exactly on the edge.
    const qreal rest = p->height() - bottomSpace - capsuleH - shadowMargin;
    const qreal away = p->height() - shadowMargin;
    const qreal y = away + (rest - away) * m_presence;
    setGeometry(0, int(std::lround(y)), p->width(), int(std::ceil(h)));
    update();
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // A running width animation owns m_width and would overwrite a value set here.
        if (m_showing && !m_widthAnimation.state())
            m_width = capsuleSize(m_text).width();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastView::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty() && !m_showing)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The spring overshoots slightly, so m_presence can pass 1 on the way in or drop below 0 on
    // the way out.
    p.setOpacity(std::clamp<qreal>(m_presence, 0, 1));
    const QRectF capsuleBox = capsuleRect();
    const qreal oneLine = QFontMetricsF(font()).height() + 2 * padY;
    QPainterPath shape;
    // A single line gets fully round ends; a taller capsule keeps that same radius instead of
    // growing into an oval.
    const qreal radius = std::min(capsuleBox.height(), oneLine) / 2;
    shape.addRoundedRect(capsuleBox, radius, radius);

    const qreal dpr = devicePixelRatioF();
    // The shadow is kept between paints and rebuilt when the capsule's size or the pixel ratio
    // changes, so easing the width rebuilds it and moving or fading does not.
    if (m_shadow.isNull() || m_shadowFor != capsuleBox.size() ||
        !qFuzzyCompare(m_shadow.devicePixelRatio(), dpr)) {
        QPainterPath local;
        local.addRoundedRect(QRectF(QPointF(0, 0), capsuleBox.size()), radius, radius);
        m_shadow =
            shadowImage(local, QColor(0, 0, 0, int(0.15 * 255 + 0.5)), shadowRadius, dpr, &m_shadowOrigin);
        m_shadowFor = capsuleBox.size();
    }
    p.drawImage(capsuleBox.topLeft() + m_shadowOrigin + shadowOffset, m_shadow);
    p.fillPath(shape, Ink::fg());
    p.setPen(Ink::page());
    p.setFont(font());
    p.drawText(capsuleBox.adjusted(padX, padY, -padX, -padY), Qt::AlignCenter | Qt::TextWordWrap, m_text);
}

} // namespace tesmor
