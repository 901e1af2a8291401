#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tesmor {

// The recording row's input meter: 14 thin bars of heights 6, 9, 12, 15 (repeating), lit from
// the left up to the level. A new level slides in over 0.1 s.
class LevelBars : public QWidget {
    Q_OBJECT

public:
    static constexpr int bars = 14;

    explicit LevelBars(QWidget* parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    // Bar i is lit when i / 14, in single precision, is below the level.
    static bool isLit(int bar, float level) { return float(bar) / float(bars) < level; }
    static int litCount(float level);
    static int barHeight(int bar) { return 6 + 3 * (bar % 4); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
    float m_shown = 0;
    QVariantAnimation m_slide;
};

} // namespace tesmor
