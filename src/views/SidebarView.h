#pragma once

#include "api/Models.h"

#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLineEdit;

class QToolButton;

namespace tesmor {

class AccountFooter;
class AppModel;
class Preferences;
class SidebarModel;

// The list of the sidebar: the model's rows drawn by SidebarDelegate. A click or a key that
// moves to a chat selects it in the application model, and nothing else does: rows coming and
// going move the list's current row, never the selection. Drags carry a chat's id as plain
// text and are copies; drops are handled here, so the item view never reorders rows itself.
class SidebarList : public QListView {
    Q_OBJECT

public:
    SidebarList(SidebarModel* model, QWidget* parent = nullptr);

    SidebarModel* sidebarModel() const { return m_model; }
    // The busy mark's rotation in degrees: one turn every 1.2 s, as the loading mark turns.
    qreal busyAngle() const;
    bool isTurning() const { return m_busyFrames.isActive(); }

    // The context menu of a row, filled and not yet shown; none for a row without one.
    QMenu* menuFor(int row);
    // The menu opened last (by the pointer, the Menu key or Shift+F10), while it is open.
    QMenu* openMenu() const { return m_menu; }

    // The drag image of a chat: its title and a speech bubble on one line.
    QPixmap dragPreview(const QModelIndex& index) const;

    static constexpr int rowHeight = 28;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void selectChatAt(const QModelIndex& index);
    void toggleFolder(const QModelIndex& index, std::optional<bool> open);
    void showMenu(int row, const QPoint& globalPos);
    void followSelection();
    void updateBusyFrames();

    SidebarModel* m_model;
    QPointer<QMenu> m_menu;
    QTimer m_busyFrames;
};

// Paints the sidebar's rows: the section headers, the folder labels with their icon and count,
// and the chats with the selection behind them and the turning mark while an answer runs.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SidebarDelegate(SidebarList* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the busy mark of a chat row is drawn.
    static QRect busyRect(const QRect& row);

private:
    SidebarList* m_list;
};

// The left column of the main window: the search field and the New Folder button, the list of
// folders and dated chats with its empty-state text, and the account footer.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // `presentSettings` opens the settings window.
    SidebarView(AppModel* model, Preferences* preferences, std::function<void()> presentSettings,
                QWidget* parent = nullptr);
    ~SidebarView() override;

    // The chat's plain-text transcript: per message its speaker ("You", the answering model's
    // name, or "Tesmor"), ":", a line feed and the text; blocks separated by an empty line.
    static QString transcript(const Chat& chat);

    SidebarModel* sidebarModel() const { return m_model; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* newFolderButton() const { return m_newFolder; }
    SidebarList* list() const { return m_list; }
    AccountFooter* footer() const { return m_footer; }
    // The text over the list when it has nothing to show; empty otherwise.
    QString emptyText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SidebarModel* m_model;
    QLineEdit* m_search;
    QToolButton* m_newFolder;
    SidebarList* m_list;
    QWidget* m_empty;
    AccountFooter* m_footer;
};

} // namespace tesmor
