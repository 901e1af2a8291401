#pragma once

#include "views/KeysSheetModel.h"
#include "views/SheetFrame.h"

#include <QListView>
#include <QStyledItemDelegate>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tesmor {

// One key per row: its name over the key line, and "Revoke" at the right while it is live.
// Space or Return on the current row revokes it, as a click on the button does.
class KeysListView : public QListView {
    Q_OBJECT
public:
    explicit KeysListView(QWidget* parent = nullptr);

signals:
    void revokeRequested(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class KeyRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Where the row's "Revoke" button is drawn.
    static QRect buttonRect(const QRect& row, const QFont& font);

signals:
    void revokeClicked(const QModelIndex& index);
};

// "API Keys": the account's keys, a new key with its secret shown once, and how to call the
// service with one.
class KeysSheet : public SheetFrame {
    Q_OBJECT
public:
    KeysSheet(AppModel* model, QWidget* parent = nullptr);

    KeysSheetModel* state() const { return m_state; }
    KeysListModel* list() const { return m_listModel; }
    KeysListView* listView() const { return m_list; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* secretField() const { return m_secret; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* copyButton() const { return m_copy; }

protected:
    void shown() override;
    void closing() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderFresh();
    void renderState();
    void revokeRow(const QModelIndex& index);

    KeysSheetModel* m_state;
    KeysListModel* m_listModel;
    QLabel* m_intro = nullptr;
    QWidget* m_freshBox = nullptr;
    QLabel* m_freshTitle = nullptr;
    QLineEdit* m_secret = nullptr;
    QPushButton* m_copy = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_create = nullptr;
    QLabel* m_off = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_empty = nullptr;
    KeysListView* m_list = nullptr;
    QLabel* m_tryIt = nullptr;
    QLabel* m_example = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace tesmor
