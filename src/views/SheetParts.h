#pragma once

// Small pieces shared by the sheets and the settings window.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAbstractItemView;
class QAbstractButton;
class QButtonGroup;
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

// The text colours of the views. A widget given one keeps it: retint() repaints every tinted
// widget under `root` in the current appearance.
enum class TextInk { Fg, Muted, Subtle, Error };
QColor colorOf(TextInk ink);
void tint(QWidget* widget, TextInk ink);
void retint(QWidget* root);

// `child` with space above and below it, in a holder that hides and shows with the child, so
// that a hidden element takes its gap away too. (A label's own contents margins are not kept:
// a frame resets them when it is polished.)
QWidget* spaced(QWidget* child, int top, int bottom = 0);

// A list or table as tall as all its rows: the sheets grow with their content and scroll only
// when `maxHeight` (the screen) is reached.
void fitToRows(QAbstractItemView* view, int maxHeight);

// A rounded rectangle behind its children, filled from `fill` each time it paints, so it
// follows the appearance.
class RoundedBox : public QFrame {
public:
    RoundedBox(double radius, std::function<QColor()> fill, QWidget* parent = nullptr);
    // A one-pixel edge in the line ink.
    void setOutlined(bool outlined) { m_outlined = outlined; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    std::function<QColor()> m_fill;
    bool m_outlined = false;
};

// A segmented choice: one checkable button per option in an exclusive group, named as a whole
// for accessibility. Arrows move the choice, as they do in a segmented control; a click or an
// arrow emits `chosen` with the option's index. select() only shows a choice.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QString& name, const QStringList& options, QWidget* parent = nullptr);
    // Checks option `index`, or none for an index out of range, without emitting `chosen`.
    void select(int index);
    int selected() const;
    QAbstractButton* option(int index) const;
    int count() const;

signals:
    void chosen(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The chosen segment is filled, so the choice shows in both tones.
    void restyle();
    QButtonGroup* m_group;
    bool m_restyling = false;
};

// `color` at `opacity`.
QColor faded(QColor color, double opacity);

} // namespace tesmor::sheets
