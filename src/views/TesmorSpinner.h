#pragma once

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "views/Ink.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace tesmor {

// Work in progress: the product glyph in one colour, turning once every 1.2 s while `spinning`.
// When spinning stops, the turn in progress ends first, so the glyph always comes to rest
// upright; meanwhile it is already drawn at 0.7 opacity. Taken off screen, it stops at once.
// With Reduce Motion on (read from the current theme when a turn would start) it stays still.
// Time comes from `clock`, so tests can turn it by hand.
class TesmorSpinner : public QWidget {
    Q_OBJECT
public:
    TesmorSpinner(bool spinning, int size, InkColor color, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~TesmorSpinner() override;

    static constexpr Milliseconds turnDuration{1200};

    bool spinning() const { return m_spinning; }
    void setSpinning(bool spinning);
    int spinnerSize() const { return m_size; }
    InkColor color() const { return m_color; }
    void setColor(InkColor color);

    // Degrees; grows by 360 at the start of each turn.
    double angle() const { return m_angle; }
    // Where the turn's animation is now (between the previous angle and angle()).
    double displayedAngle() const;
    // A turn task exists.
    bool isTurning() const { return m_loop.has_value(); }
    bool isActive() const { return m_active; }
    // The opacity the glyph is drawn at.
    qreal glyphOpacity() const { return m_spinning ? 1.0 : 0.7; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start();
    void beginTurn();
    static QCoro::Task<> turn(QPointer<TesmorSpinner> self, Clock* clock, CancellationToken token);

    bool m_spinning;
    int m_size;
    InkColor m_color;
    Clock* m_clock;
    double m_angle = 0;
    double m_fromAngle = 0;
    qint64 m_turnStart = 0;
    std::optional<CancellationToken> m_loop;
    bool m_active = false;
    bool m_onScreen = false;
    QTimer m_frames;
};

// The form used wherever something loads: a spinner that always spins.
class TesmorLoading : public TesmorSpinner {
    Q_OBJECT
public:
    TesmorLoading(int size, InkColor color, Clock* clock = nullptr, QWidget* parent = nullptr)
        : TesmorSpinner(true, size, color, clock, parent) {}
};

} // namespace tesmor
