#pragma once

#include "app/AppModel.h"

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace tesmor {

// The model's toast over the bottom of the window: its text, verbatim and plain, in a capsule of
// the foreground ink (the window's colours inverted) with a soft shadow, 96 px above the bottom
// edge. It moves in from the bottom edge while fading in and leaves the same way; a new text
// replaces the old at once and the capsule eases to its new width. Every new text is announced
// to assistive technology. How long a toast stays is the model's business.
//
// Made as a child of the widget it overlays; it follows that widget's size and lets every
// click through.
class ToastView : public QWidget {
    Q_OBJECT
public:
    ToastView(AppModel* model, QWidget* overlaid);

    static constexpr int bottomSpace = 96;
    static constexpr int padX = 16;
    static constexpr int padY = 8;
    static constexpr int fontPx = 13;
    static constexpr int animationMs = 500;

    // The text drawn now; a leaving toast keeps its last text until it is gone.
    QString text() const { return m_text; }
    // The model holds a toast.
    bool isShowing() const { return m_showing; }
    // 0 gone, 1 fully in.
    qreal presence() const { return m_presence; }
    // The capsule in this widget's coordinates, as it is drawn now.
    QRectF capsuleRect() const;
    // The capsule's size for `text` at rest.
    QSizeF capsuleSize(const QString& text) const;

    // The easing of a spring with a response of 0.5 s and a damping fraction of 0.85, over the
    // animations' 0.5 s.
    static qreal spring(qreal progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void place();
    void announce();
    qreal stripHeight() const;
    qreal maxTextWidth() const;

    QPointer<AppModel> m_model;
    QString m_text;
    bool m_showing = false;
    qreal m_presence = 0;
    qreal m_width = 0;
    QVariantAnimation m_presenceAnimation;
    QVariantAnimation m_widthAnimation;
    QImage m_shadow;
    QSizeF m_shadowFor;
    QPointF m_shadowOrigin;
};

} // namespace tesmor
