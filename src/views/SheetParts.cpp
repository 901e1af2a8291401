#include "views/SheetParts.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableView>
#include <cmath>

namespace tesmor::sheets {

QFont pixelFont(double px, QFont::Weight weight) {
    QFont font;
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
    l->setWordWrap(true);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, color);
    widget->setPalette(p);
}

void fitToRows(QAbstractItemView* view, int maxHeight) {
    int height = 0;
    const QAbstractItemModel* model = view->model();
    const int rows = model ? model->rowCount(view->rootIndex()) : 0;
    for (int row = 0; row < rows; ++row)
        height += view->sizeHintForRow(row);
    if (auto* table = qobject_cast<QTableView*>(view); table && table->showGrid())
        height += rows;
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
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill());
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

QColor faded(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace tesmor::sheets
