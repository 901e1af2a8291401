#pragma once

#include "views/RoutesUsage.h"
#include "views/SheetFrame.h"

#include <QStyledItemDelegate>

class QLabel;
class QListView;
class QTableView;

namespace tesmor {

// One answering model: name, lab and share on the first line, the share as a bar, then the
// tasks it answered.
class RouteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One model of the pool: a dot (red when it fails often), its name and its latency.
class PoolCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// "Where your requests went": the answers of the stored chats by the model that gave them, and
// the service's model pool as it is now.
class RoutesSheet : public SheetFrame {
    Q_OBJECT
public:
    using Row = RouteUsage::Row;

    RoutesSheet(AppModel* model, QWidget* parent = nullptr);

    RouteRowsModel* rows() const { return m_rows; }
    PoolGridModel* pool() const { return m_pool; }
    QListView* rowsView() const { return m_rowsView; }
    QTableView* poolView() const { return m_poolView; }

protected:
    void shown() override;

private:
    void render();

    RouteRowsModel* m_rows;
    PoolGridModel* m_pool;
    QLabel* m_nothing = nullptr;
    QListView* m_rowsView = nullptr;
    QLabel* m_poolHeading = nullptr;
    QTableView* m_poolView = nullptr;
};

} // namespace tesmor
