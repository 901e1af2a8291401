/*
 * Turns menus described as plain values into live QMenu items. The static makers fill in an
 * entry's fields and leave the rest at their defaults; fillMenu then walks the list in order,
 * descends into submenus and passes each label through menuText.
 */
#include "views/MenuEntry.h"

#include <QMenu>

namespace tesmor {

MenuEntry MenuEntry::action(QString text, std::function<void()> trigger, bool enabled) {
    MenuEntry entry;
    entry.text = std::move(text);
    entry.trigger = std::move(trigger);
    entry.enabled = enabled;
    return entry;
}

MenuEntry MenuEntry::destructiveAction(QString text, std::function<void()> trigger) {
    MenuEntry entry = action(std::move(text), std::move(trigger));
    entry.destructive = true;
    return entry;
}

MenuEntry MenuEntry::divider() {
    MenuEntry entry;
    entry.kind = Kind::Divider;
    return entry;
}

MenuEntry MenuEntry::submenu(QString text, QList<MenuEntry> entries) {
    MenuEntry entry;
    entry.kind = Kind::Submenu;
    entry.text = std::move(text);
    entry.entries = std::move(entries);
    return entry;
}

QString menuText(const QString& text) {
    // Replacing works in place, so it is done on a copy.
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Appends to what the menu already holds; nothing is cleared first.
void fillMenu(QMenu* menu, const QList<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::Divider:
            menu->addSeparator();
            break;
        case MenuEntry::Kind::Submenu: {
            QMenu* sub = menu->addMenu(menuText(entry.text));
            sub->setEnabled(entry.enabled);
            fillMenu(sub, entry.entries);
            break;
        }
        case MenuEntry::Kind::Action: {
            QAction* action = menu->addAction(menuText(entry.text));
            action->setEnabled(entry.enabled);
            // The function is copied into the connection, so the entries may be gone by the time
            // the item is triggered. An entry without a function gives an item that does nothing.
            QObject::connect(action, &QAction::triggered, menu, [trigger = entry.trigger] {
                if (trigger)
                    trigger();
            });
            break;
        }
        }
    }
}

} // namespace tesmor
