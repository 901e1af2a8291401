/*
 * Presents request shares by model and the state of a pool, using two item views whose delegates
 * paint the cells by hand. The sheet owns both models: the rows come from the chat store, and the
 * pool is loaded through the API when the sheet is shown. Signals from either model lead to
 * render(), which decides what is visible and refits the views' heights. Each delegate's
 * sizeHint() and paint() share the same spacing constants and must change together, or lines would
 * overlap or be cut off.
 */
#include "views/RoutesSheet.h"

#include "store/ChatStore.h"
#include "views/Ink.h"
#include "views/SheetParts.h"

#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QVBoxLayout>

namespace tesmor {

namespace {

constexpr int rowGap = 14;
constexpr int lineGap = 5;
constexpr int barHeight = 6;
constexpr int poolRowGap = 6;

QFont nameFont() {
    return sheets::pixelFont(13.5, QFont::Medium);
}
QFont labFont() {
    return sheets::pixelFont(13);
}
QFont summaryFont() {
    return sheets::pixelFont(12);
}
QFont poolFont() {
    return sheets::pixelFont(12.5);
}

// Uses the painter's current pen, so callers set Qt::NoPen first. A width of zero draws nothing,
// which leaves a bare track for a share of 0. The radius is half the shorter side: a bar 6 high
// but 2 wide gets radius 1, not 3.
void capsule(QPainter* painter, const QRectF& rect, const QColor& color) {
    if (rect.width() <= 0)
        return;
    const double radius = std::min(rect.height(), rect.width()) / 2;
    painter->setBrush(color);
    painter->drawRoundedRect(rect, radius, radius);
}

void prepareView(QAbstractItemView* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A scroll area draws its content in a separate viewport, so both must stop filling for the
    // sheet's background to show through.
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
}

} // namespace

// ---- Usage rows ----

QSize RouteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The first line mixes two fonts, so the taller one sets its height, here as in paint().
    const int first = std::max(QFontMetrics(nameFont()).height(), QFontMetrics(labFont()).height());
    const int last = QFontMetrics(summaryFont()).height();
    // The last row leaves out the gap below it. With font heights of 18 and 15, a row takes 18 + 5
    // + 6 + 5 + 15 + 14 = 63, and the last one 49.
    const bool isLast = index.row() == index.model()->rowCount() - 1;
    return QSize(option.rect.width(), first + lineGap + barHeight + lineGap + last + (isLast ? 0 : rowGap));
}

void RouteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The view uses one painter for many cells, so pen, brush and font changes must not leak into
    // the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const QFontMetrics nameMetrics(nameFont()), labMetrics(labFont()), summaryMetrics(summaryFont());
    const int first = std::max(nameMetrics.height(), labMetrics.height());
    // Name, lab and percentage share this baseline, taken from the larger ascent of the name and
    // lab fonts, so different sizes still line up.
    const int baseline = row.top() + std::max(nameMetrics.ascent(), labMetrics.ascent());

    // Line 1: name, lab, and the share at the right in equal-width digits.
    const QString percent = QString::number(index.data(RouteRowsModel::PercentRole).toInt()) + u'%';
    const QFont percentFont = sheets::monoFont(13);
    const int percentWidth = QFontMetrics(percentFont).horizontalAdvance(percent);
    // The percentage is measured first and keeps its full width; name and lab are shortened to fit
    // what remains. In a row 400 wide starting at 0, right() is 399, so a 30 wide percentage
    // leaves text up to 357.
    const int textRight = row.right() - percentWidth - 12;
    int x = row.left();
    const QString name = nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRight - x);
    painter->setFont(nameFont());
    painter->setPen(Ink::fg());
    painter->drawText(QPoint(x, baseline), name);
    x += nameMetrics.horizontalAdvance(name) + 8;
    const QString lab = index.data(RouteRowsModel::LabRole).toString();
    // A long name can use up the line, and then the lab is dropped.
    if (!lab.isEmpty() && x < textRight) {
        painter->setFont(labFont());
        painter->setPen(Ink::subtle());
        painter->drawText(QPoint(x, baseline), labMetrics.elidedText(lab, Qt::ElideRight, textRight - x));
    }
    painter->setFont(percentFont);
    painter->setPen(Ink::muted());
    // QRect::right() is one less than left plus width, hence the + 1: in the same row the text
    // starts at 370 and fills the last 30 pixels.
    painter->drawText(QPoint(row.right() - percentWidth + 1, baseline), percent);

    // Line 2: the bar.
    painter->setPen(Qt::NoPen);
    const QRectF track(row.left(), row.top() + first + lineGap, row.width(), barHeight);
    capsule(painter, track, sheets::faded(Ink::fg(), 0.06));
    QRectF share = track;
    // The role's value is a fraction of the track: 0.25 in a row 400 wide fills 100.
    share.setWidth(track.width() * index.data(RouteRowsModel::ShareRole).toDouble());
    capsule(painter, share, sheets::faded(Ink::fg(), 0.7));

    // Line 3: the tasks.
    painter->setFont(summaryFont());
    painter->setPen(Ink::subtle());
    // QRectF::bottom() is exactly top plus height, without QRect's offset of one, so this line
    // begins where sizeHint() expects it.
    const QRect summary(row.left(), int(track.bottom()) + lineGap, row.width(), summaryMetrics.height());
    painter->drawText(summary, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      summaryMetrics.elidedText(index.data(RouteRowsModel::SummaryRole).toString(),
                                                Qt::ElideRight, row.width()));
    painter->restore();
}

// ---- Pool cells ----

QSize PoolCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), QFontMetrics(poolFont()).height() + poolRowGap);
}

void PoolCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // A cell of the grid without a display value stays blank, with no dot either.
    if (!index.data().isValid())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Keeps 6 pixels free at the right, between columns, and leaves out the row gap that
    // sizeHint() added below.
    const QRect cell = option.rect.adjusted(0, 0, -6, -poolRowGap);
    const QFontMetrics metrics(poolFont());
    const int centre = cell.top() + cell.height() / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(index.data(PoolGridModel::FailingRole).toBool() ? QColor(Qt::red) : Ink::autoGreen());
    painter->drawEllipse(QRectF(cell.left(), centre - 3, 6, 6));

    painter->setFont(poolFont());
    const QString latency = index.data(PoolGridModel::LatencyRole).toString();
    // The latency's width and its gap are set aside before the name is shortened; without a
    // latency the name may use that space too.
    const int latencyWidth = latency.isEmpty() ? 0 : metrics.horizontalAdvance(latency) + 6;
    const int nameLeft = cell.left() + 12;
    // In a very narrow column the remaining width could turn negative, so it is held at 0.
    const QString name = metrics.elidedText(index.data().toString(), Qt::ElideRight,
                                            std::max(0, cell.right() - nameLeft - latencyWidth));
    // Centres the text on the dot: with centre 20, height 15 and ascent 12 the baseline is 20 - 7
    // + 12 = 25.
    const int baseline = centre - metrics.height() / 2 + metrics.ascent();
    painter->setPen(Ink::muted());
    painter->drawText(QPoint(nameLeft, baseline), name);
    if (!latency.isEmpty()) {
        painter->setPen(Ink::subtle());
        // Placed right after the shortened name rather than at the column's edge.
        painter->drawText(QPoint(nameLeft + metrics.horizontalAdvance(name) + 6, baseline), latency);
    }
    painter->restore();
}

// ---- The sheet ----

RoutesSheet::RoutesSheet(AppModel* model, QWidget* parent)
    : SheetFrame(model, AppModel::Sheet::Routes, QStringLiteral("Where your requests went"), 560, parent)
    , m_rows(new RouteRowsModel(model->store(), this))
    , m_pool(new PoolGridModel(this)) {
    m_nothing =
        sheets::wrapping(QStringLiteral("Nothing routed yet. Ask something and come back."), 13, this);
    sheets::tint(m_nothing, sheets::TextInk::Muted);
    body()->addWidget(m_nothing);

    m_rowsView = new QListView(this);
    prepareView(m_rowsView);
    m_rowsView->setAccessibleName(QStringLiteral("Answers by model"));
    m_rowsView->setModel(m_rows);
    m_rowsView->setItemDelegate(new RouteRowDelegate(m_rowsView));
    // The last row is shorter than the others, so the view must ask for each row's height and not
    // reuse the first.
    m_rowsView->setUniformItemSizes(false);
    body()->addWidget(m_rowsView);

    m_poolHeading = sheets::label(QStringLiteral("The pool right now"), 13, this, QFont::Medium);
    sheets::tint(m_poolHeading, sheets::TextInk::Fg);
    body()->addWidget(sheets::spaced(m_poolHeading, 22, 8));
    m_poolView = new QTableView(this);
    prepareView(m_poolView);
    m_poolView->setAccessibleName(QStringLiteral("The pool right now"));
    m_poolView->setShowGrid(false);
    m_poolView->horizontalHeader()->hide();
    m_poolView->verticalHeader()->hide();
    // The columns share the full width equally, while the row heights come from the delegate's
    // sizeHint().
    m_poolView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_poolView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_poolView->setModel(m_pool);
    m_poolView->setItemDelegate(new PoolCellDelegate(m_poolView));
    body()->addWidget(m_poolView);

    connect(m_rows, &QAbstractItemModel::modelReset, this, &RoutesSheet::render);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &RoutesSheet::render);
    connect(m_pool, &PoolGridModel::poolChanged, this, &RoutesSheet::render);
    // Sets the first state, since models that are already filled send no signal now.
    render();
}

void RoutesSheet::shown() {
    // Does nothing once the model is gone. The table appears later, when m_pool emits poolChanged
    // and render() runs.
    if (model())
        PoolGridModel::load(m_pool, model()->api(), presentation());
}

void RoutesSheet::render() {
    // The note and the list exclude each other, decided by the total of the rows model.
    const bool nothing = m_rows->total() == 0;
    m_nothing->setVisible(nothing);
    m_rowsView->setVisible(!nothing);
    sheets::fitToRows(m_rowsView, maxListHeight(260));
    // Heading and table depend on whether a pool is present at all, not on how many entries it
    // has.
    m_poolHeading->setVisible(m_pool->pool().has_value());
    m_poolView->setVisible(m_pool->pool().has_value());
    sheets::fitToRows(m_poolView, maxListHeight(260));
}

} // namespace tesmor
