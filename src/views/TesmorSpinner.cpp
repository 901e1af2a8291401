#include "views/TesmorSpinner.h"

#include "views/Marks.h"
#include "views/Shapes.h"
#include "views/Theme.h"

#include <QPainter>
#include <QShowEvent>
#include <algorithm>

namespace tesmor {

TesmorSpinner::TesmorSpinner(bool spinning, int size, InkColor color, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , m_spinning(spinning)
    , m_size(size)
    , m_color(color)
    , m_clock(clock ? clock : Clock::system()) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    hideFromAccessibility(this);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, [this] {
        update();
        if (m_clock->monotonicMs() - m_turnStart >= turnDuration.count())
            m_frames.stop();
    });
}

TesmorSpinner::~TesmorSpinner() {
    if (m_loop)
        m_loop->cancel();
}

void TesmorSpinner::setSpinning(bool spinning) {
    if (m_spinning == spinning)
        return;
    m_spinning = spinning;
    update();
    if (!m_onScreen)
        return; // coming on screen reads it
    m_active = spinning;
    if (spinning)
        start();
}

void TesmorSpinner::setColor(InkColor color) {
    m_color = color;
    update();
}

double TesmorSpinner::displayedAngle() const {
    const double elapsed = double(m_clock->monotonicMs() - m_turnStart);
    const double progress = std::clamp(elapsed / double(turnDuration.count()), 0.0, 1.0);
    return m_fromAngle + (m_angle - m_fromAngle) * progress;
}

void TesmorSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from the task bar is not a spinner coming on screen.
    if (event->spontaneous() || m_onScreen)
        return;
    m_onScreen = true;
    m_active = m_spinning;
    if (m_spinning)
        start();
}

void TesmorSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !m_onScreen)
        return;
    m_onScreen = false;
    if (m_loop) {
        m_loop->cancel();
        m_loop.reset();
    }
    m_frames.stop();
}

void TesmorSpinner::start() {
    if (Theme::current() && Theme::current()->reduceMotion())
        return;
    if (m_loop)
        return;
    CancellationToken token;
    m_loop = token;
    turn(QPointer<TesmorSpinner>(this), m_clock, token);
}

void TesmorSpinner::beginTurn() {
    m_fromAngle = displayedAngle();
    m_angle += 360;
    m_turnStart = m_clock->monotonicMs();
    m_frames.start();
    update();
}

QCoro::Task<> TesmorSpinner::turn(QPointer<TesmorSpinner> self, Clock* clock, CancellationToken token) {
    do {
        self->beginTurn();
        const bool slept = co_await clock->sleep(turnDuration, token);
        if (!self)
            co_return;
        if (!slept || token.isCancelled())
            break;
    } while (self->m_active);
    if (self->m_loop && *self->m_loop == token)
        self->m_loop.reset();
}

void TesmorSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(width() / 2.0, height() / 2.0);
    p.translate(centre);
    p.rotate(displayedAngle());
    p.translate(-centre);
    QColor tint = m_color.resolve();
    tint.setAlphaF(float(tint.alphaF() * glyphOpacity()));
    Marks::paintGlyph(&p, QRectF(0, 0, m_size, m_size), tint);
}

} // namespace tesmor
