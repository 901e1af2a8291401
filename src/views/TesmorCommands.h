#pragma once

#include "api/Models.h"
#include "app/AppModel.h"

#include <QMenuBar>
#include <QPointer>
#include <optional>

class QAction;
class QMenu;

namespace tesmor {

class MainWindow;

// The main window's menu bar: File (the new items, Settings…, Quit), View (the sidebar), Chat,
// Account and Help. Every item calls the model or sets one of its window-state properties, which
// the root view turns into a dialog or sheet. An item's enabled state follows the model's
// signals, and each item checks its condition again when it is chosen, so a shortcut that
// arrives between a change and the menu catching up does nothing. The Account menu is built
// anew whenever someone signs in or out.
class TesmorCommands : public QMenuBar {
    Q_OBJECT
public:
    TesmorCommands(AppModel* model, MainWindow* window);

    // The item titled `title` in any menu (the Account menu as it stands), or none.
    QAction* item(const QString& title) const;
    QMenu* accountMenu() const { return m_account; }

    // The conditions of the items that are not always enabled.
    static bool canAskAgain(const AppModel& model);
    static bool hasSelectedChat(const AppModel& model);
    static bool canEditSelectedChat(const AppModel& model); // stored, not private

    // The address of a help page on the service's web site: always https.
    static QUrl helpLink(const QString& path);

private:
    QAction* add(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                 void (TesmorCommands::*slot)());
    void refresh();
    void buildAccountMenu();
    std::optional<Chat> selectedChat() const;

    void newChat();
    void newPrivateChat();
    void newFolder();
    void openSettings();
    void quit();
    void toggleSidebar();
    void stopAnswer();
    void askAgain();
    void copyLastAnswer();
    void attachFiles();
    void renameChat();
    void deleteChat();
    void openPrivacySettings();

    QPointer<AppModel> m_model;
    QPointer<MainWindow> m_window;
    QMenu* m_account = nullptr;
    QAction* m_newPrivate = nullptr;
    QAction* m_newFolder = nullptr;
    QAction* m_sidebar = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_askAgain = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_attach = nullptr;
    QAction* m_rename = nullptr;
    QAction* m_delete = nullptr;
};

} // namespace tesmor
