/*
 * Shows a dot, a text and a level meter for a voice recorder's progress. The state and the elapsed
 * time are stored by their setters and turned into text, meter visibility and accessible name in
 * refresh(), while the level goes straight to the meter. The dot is not a widget: paintEvent()
 * draws it, with an opacity that follows the state.
 */
#include "views/RecordingRow.h"

#include "views/InkLabel.h"
#include "views/LevelBars.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

namespace tesmor {

namespace {
constexpr int dotSize = 8;
}

RecordingRow::RecordingRow(QWidget* parent)
    : QWidget(parent)
    , m_label(new InkLabel(QString(), Ink::Muted, 14, this))
    , m_bars(new LevelBars(this)) {
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The dot is painted in the space the layout leaves at the leading edge (a spacer gets no
    // spacing of its own).
    row->addSpacing(dotSize + row->spacing());
    // Digits of equal width, so the time does not jitter as it counts.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(14);
    m_label->setFont(digits);
    row->addWidget(m_label);
    row->addWidget(m_bars);
    row->addStretch(1);
    // The setters return early for values equal to the members' defaults, so the first text and
    // accessible name have to be set here.
    refresh();
}

void RecordingRow::setState(VoiceRecorder::State state) {
    if (state == m_state)
        return;
    m_state = state;
    refresh();
}

void RecordingRow::setElapsed(double seconds) {
    if (seconds == m_elapsed)
        return;
    m_elapsed = seconds;
    refresh();
}

void RecordingRow::setLevel(float level) {
    m_bars->setLevel(level);
}

QString RecordingRow::time(double seconds) {
    // Rounds down, so 65.9 becomes 65 and reads "1:05". Negative values and NaN fail the
    // comparison and read "0:00"; an hour reads "60:00".
    const long long s = seconds > 0 ? (long long)std::floor(seconds) : 0;
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

QString RecordingRow::text() const {
    return m_label->text();
}

bool RecordingRow::showsLevel() const {
    // isHidden() reflects the meter's own flag, so the answer holds even while the row itself is
    // not on screen.
    return !m_bars->isHidden();
}

void RecordingRow::refresh() {
    const bool transcribing = m_state == VoiceRecorder::State::Transcribing;
    m_label->setText(transcribing ? QStringLiteral("Transcribing…") : time(m_elapsed));
    m_bars->setVisible(m_state == VoiceRecorder::State::Recording);
    setAccessibleName(transcribing ? QStringLiteral("Transcribing")
                                   : QStringLiteral("Recording ") + time(m_elapsed));
    // The painted dot depends on m_state, and changing the child widgets does not by itself
    // repaint it.
    update();
}

void RecordingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(dotOpacity());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0x3B, 0x30));
    p.drawEllipse(QRectF(0, (height() - dotSize) / 2.0, dotSize, dotSize));
}

} // namespace tesmor
