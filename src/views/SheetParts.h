#pragma once

// Small pieces shared by the sheets and the settings window.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <functional>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QWidget;

namespace tesmor::sheets {

// The font at a size in logical pixels (halves round up) and weight.
QFont pixelFont(double px, QFont::Weight weight = QFont::Normal);
QFont monoFont(double px);

// A push button that never acts as the default: Return in a field must not press it.
QPushButton* button(const QString& text, QWidget* parent = nullptr);

// A label for text from anywhere (names, service messages): never read as markup.
QLabel* label(const QString& text, double px, QWidget* parent = nullptr,
              QFont::Weight weight = QFont::Normal);
// The same, wrapping onto as many lines as it needs.
QLabel* wrapping(const QString& text, double px, QWidget* parent = nullptr);

void setTextColor(QWidget* widget, const QColor& color);

// A list or table as tall as all its rows: the sheets grow with their content and scroll only
// when `maxHeight` (the screen) is reached.
void fitToRows(QAbstractItemView* view, int maxHeight);

// A rounded rectangle behind its children, filled from `fill` each time it paints, so it
// follows the appearance.
class RoundedBox : public QFrame {
public:
    RoundedBox(double radius, std::function<QColor()> fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    std::function<QColor()> m_fill;
};

// `color` at `opacity`.
QColor faded(QColor color, double opacity);

} // namespace tesmor::sheets
