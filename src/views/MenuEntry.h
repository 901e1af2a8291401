#pragma once

#include <QList>
#include <QString>
#include <functional>

class QMenu;
class QWidget;

namespace tesmor {

// One item of a menu as plain data: the menus of the sidebar and the account footer are
// described first, so that tests read and trigger them, and then built into a QMenu.
struct MenuEntry {
    enum class Kind { Action, Divider, Submenu };
    Kind kind = Kind::Action;
    QString text; // as shown; names inside it are the user's own text, never markup
    bool enabled = true;
    bool destructive = false;
    std::function<void()> trigger;
    QList<MenuEntry> entries; // a submenu's items

    static MenuEntry action(QString text, std::function<void()> trigger, bool enabled = true);
    static MenuEntry destructiveAction(QString text, std::function<void()> trigger);
    static MenuEntry divider();
    static MenuEntry submenu(QString text, QList<MenuEntry> entries);
};

// The items' texts with "&" doubled, so that a folder called "R&D" shows its "&" and gets no
// mnemonic. A triggered item runs its entry's function.
void fillMenu(QMenu* menu, const QList<MenuEntry>& entries);

// "&" doubled, for a menu or button text that holds the user's own text.
QString menuText(const QString& text);

} // namespace tesmor
