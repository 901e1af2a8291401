/*
 * Supplies the helpers and small widgets that sheets are put together from. Text colour works in
 * two steps: tint() stores an ink on the widget as a property, and retint() later walks a widget
 * tree and turns stored inks into current colours, so a widget coloured with setTextColor() alone
 * is not followed. RoundedBox asks for its colour at each paint instead, and SegmentedPicker
 * recolours its buttons on toggles and palette changes. In the picker, the button group's ids are
 * the option indexes, and mouse and arrow keys both end in a button click.
 */
#include "views/SheetParts.h"

#include "views/Ink.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace tesmor::sheets {

QFont pixelFont(double px, QFont::Weight weight) {
    QFont font;
    // 12.5 becomes 13 and 12.4 becomes 12.
    font.setPixelSize(int(std::floor(px + 0.5)));
    font.setWeight(weight);
    return font;
}

QFont monoFont(double px) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(std::floor(px + 0.5)));
    return font;
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // Qt turns autoDefault on for push buttons inside a dialog, so it has to be switched off
    // explicitly.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel* label(const QString& text, double px, QWidget* parent, QFont::Weight weight) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(pixelFont(px, weight));
    return l;
}

QLabel* wrapping(const QString& text, double px, QWidget* parent) {
    QLabel* l = label(text, px, parent);
    l->setWordWrap(true); // which also makes its height follow its width
    return l;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    // The disabled group is left out, so a disabled widget keeps its greyed text.
    for (auto group : {QPalette::Active, QPalette::Inactive})
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, color);
    widget->setPalette(p);
}

QColor colorOf(TextInk ink) {
    switch (ink) {
    case TextInk::Fg:
        return Ink::fg();
    case TextInk::Muted:
        return Ink::muted();
    case TextInk::Subtle:
        return Ink::subtle();
    case TextInk::Error:
        return (Ink::tone() == Tone::Dark) ? QColor(0xFF6B6B) : QColor(0xDC2626);
    }
    return Ink::fg();
}

namespace {
const char* const inkProperty = "tesmorTextInk";
}

void tint(QWidget* widget, TextInk ink) {
    widget->setProperty(inkProperty, int(ink));
    setTextColor(widget, colorOf(ink));
}

void retint(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren() returns descendants only, so the root is added by hand.
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QVariant t = w->property(inkProperty);
        // Validity is tested rather than the value, because Fg is stored as 0. Item views without
        // an ink are only repainted.
        if (t.isValid())
            setTextColor(w, colorOf(TextInk(t.toInt())));
        else if (qobject_cast<QAbstractItemView*>(w))
            static_cast<QAbstractItemView*>(w)->viewport()->update();
    }
}

namespace {
// Keeps a holder's visibility that of its one child.
class FollowChild : public QObject {
public:
    FollowChild(QWidget* holder, QWidget* child)
        : QObject(holder)
        , m_holder(holder) {
        child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // These events follow the child's own show and hide calls even while the holder is hidden.
        // A plain Show event would not arrive inside a hidden holder, so the holder could never
        // come back.
        if (event->type() == QEvent::ShowToParent)
            m_holder->show();
        else if (event->type() == QEvent::HideToParent)
            m_holder->hide();
        return false;
    }

private:
    QWidget* m_holder;
};
} // namespace

QWidget* spaced(QWidget* child, int top, int bottom) {
    // Read before the layout takes the child over, since reparenting changes its state. A new
    // widget that was never shown also counts as hidden, so only an explicit hide() is carried
    // over to the holder.
    const bool hidden = child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->isHidden();
    auto* holder = new QWidget(child->parentWidget());
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, top, 0, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    if (hidden)
        holder->hide();
    // Owned by the holder and deleted with it.
    new FollowChild(holder, child);
    return holder;
}

void fitToRows(QAbstractItemView* view, int maxHeight) {
    int height = 0;
    const QAbstractItemModel* model = view->model();
    const int rows = model ? model->rowCount(view->rootIndex()) : 0;
    for (int row = 0; row < rows; ++row)
        height += view->sizeHintForRow(row);
    if (auto* table = qobject_cast<QTableView*>(view); table && table->showGrid())
        height += rows;
    // Three list rows of 30 with a frame of 1 make 92; a maxHeight of 80 would cut that to 80 and
    // allow the scroll bar.
    height += 2 * view->frameWidth();
    const bool scrolls = height > maxHeight;
    view->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    view->setFixedHeight(std::min(height, maxHeight));
}

RoundedBox::RoundedBox(double radius, std::function<QColor()> fill, QWidget* parent)
    : QFrame(parent)
    , m_radius(radius)
    , m_fill(std::move(fill)) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_outlined ? QPen(Ink::line(), 1) : QPen(Qt::NoPen));
    // `fill` must hold a callable, as it is called at each paint.
    painter.setBrush(m_fill());
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside the widget: a width of 100 is outlined from 0.5 to 99.5.
    const QRectF area = m_outlined ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    painter.drawRoundedRect(area, m_radius, m_radius);
}

SegmentedPicker::SegmentedPicker(const QString& name, const QStringList& options, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this)) {
    setAccessibleName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < options.size(); ++i) {
        QPushButton* segment = button(options[i], this);
        segment->setCheckable(true);
        segment->setAccessibleName(options[i]);
        segment->setAccessibleDescription(name);
        segment->installEventFilter(this);
        m_group->addButton(segment, i);
        row->addWidget(segment, 1);
    }
    // idClicked fires for clicks but not for setChecked(), while idToggled fires for both. That is
    // how select() recolours the segments without emitting `chosen`.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
    connect(m_group, &QButtonGroup::idToggled, this, &SegmentedPicker::restyle);
    restyle();
}

void SegmentedPicker::restyle() {
    m_restyling = true;
    for (QAbstractButton* b : m_group->buttons()) {
        // Each button starts again from the picker's palette, which removes the fill from a
        // segment that is no longer checked.
        QPalette p = palette();
        if (b->isChecked()) {
            p.setColor(QPalette::Button, Ink::line());
            p.setColor(QPalette::ButtonText, Ink::fg());
        }
        b->setPalette(p);
    }
    m_restyling = false;
}

void SegmentedPicker::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_restyling)
        restyle();
}

void SegmentedPicker::select(int index) {
    if (QAbstractButton* b = m_group->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group cannot uncheck its last choice; lift that for a moment.
    m_group->setExclusive(false);
    for (QAbstractButton* b : m_group->buttons())
        b->setChecked(false);
    m_group->setExclusive(true);
}

int SegmentedPicker::selected() const {
    // -1 when nothing is checked.
    return m_group->checkedId();
}

QAbstractButton* SegmentedPicker::option(int index) const {
    return m_group->button(index);
}

int SegmentedPicker::count() const {
    return int(m_group->buttons().size());
}

bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int step = (key == Qt::Key_Left || key == Qt::Key_Up)      ? -1
                         : (key == Qt::Key_Right || key == Qt::Key_Down) ? 1
                                                                         : 0;
        const int id = m_group->id(qobject_cast<QAbstractButton*>(watched));
        if (step != 0 && id >= 0) {
            // There is no wrapping: with three options, Right on id 2 looks for id 3, finds none
            // and leaves the choice. The key is consumed even then, so the button's own arrow
            // handling does not run.
            if (QAbstractButton* next = m_group->button(id + step)) {
                next->setFocus(Qt::TabFocusReason);
                // click() rather than setChecked(), so that `chosen` is emitted.
                next->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QColor faded(QColor color, double opacity) {
    // Scales the alpha already there: 0.5 at opacity 0.5 becomes 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace tesmor::sheets
