// The main window's alerts, the sign-in waiting window and the menus, each
// opened the way the program opens it: through the model's window state or the menu bar.

#include "ScreenshotStates.h"

#include "store/ChatStore.h"
#include "store/FolderStore.h"
#include "views/Alerts.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/TesmorCommands.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

using namespace tesmor;

namespace {

// The caller has set the model's window state just before this; the wait gives the root view time
// to react and put the dialog up. The result can be null, which main reports as "no widget to
// save" and counts as one failure.
QDialog* presented(shots::Scene& scene, WindowModals::Kind kind) {
    scene.settle(120);
    return scene.window()->root()->modals()->dialog(kind);
}

// A stored chat of the signed-in account whose title is markup and an ampersand; made when the
// states before left none.
std::optional<Chat> hostileChat(shots::Scene& scene) {
    // Both the rename and the delete state look the chat up by this title, so they share one chat
    // instead of adding a second.
    const QString title = QStringLiteral("R&D budget <b>draft</b>");
    ChatStore* store = scene.model()->store();
    for (const Chat& c : store->chats())
        if (c.title == title)
            return c;
    return store->chat(store->create(title));
}

// Finds the folder by name or makes it, then searches again. The second pass ends the recursion,
// which relies on create() having put the folder in the document under exactly this name by the
// time it returns.
Folder folderNamed(shots::Scene& scene, const QString& name) {
    FolderStore* folders = scene.model()->folders();
    for (const Folder& f : folders->document().folders)
        if (f.name == name)
            return f;
    folders->create(name);
    return folderNamed(scene, name);
}

QWidget* renameChat(shots::Scene& scene) {
    scene.signedIn();
    // Setting the model's state is the whole trigger: nothing here builds the alert, so the
    // picture shows the one the window makes for itself.
    scene.model()->setRenaming(hostileChat(scene));
    return presented(scene, WindowModals::Kind::RenameChat);
}

QWidget* deleteChat(shots::Scene& scene) {
    scene.signedIn();
    scene.model()->setConfirmingDelete(hostileChat(scene));
    return presented(scene, WindowModals::Kind::DeleteChat);
}

QWidget* newFolder(shots::Scene& scene) {
    scene.signedIn();
    scene.model()->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
    QDialog* dialog = presented(scene, WindowModals::Kind::FolderName);
    // Filled in once the dialog is up, as if typed. newFolderEmpty sets the same prompt and leaves
    // the field alone, so the pair shows the alert with and without a name.
    if (dialog)
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Travel"));
    return dialog;
}

QWidget* newFolderEmpty(shots::Scene& scene) {
    scene.signedIn();
    scene.model()->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
    return presented(scene, WindowModals::Kind::FolderName);
}

QWidget* renameFolder(shots::Scene& scene) {
    scene.signedIn();
    // In many Qt widget texts an ampersand marks a shortcut letter and is not drawn, so this name
    // shows whether the alert keeps it.
    scene.model()->setFolderPrompt(AppModel::FolderPrompt::rename(folderNamed(scene, "R&D")));
    return presented(scene, WindowModals::Kind::FolderName);
}

QWidget* deleteFolder(shots::Scene& scene) {
    scene.signedIn();
    // The name is an image tag: drawn as rich text it would vanish or turn into a picture, drawn
    // as plain text it reads as written.
    scene.model()->setConfirmingFolderDelete(folderNamed(scene, "<img src=x onerror=alert(1)>"));
    return presented(scene, WindowModals::Kind::DeleteFolder);
}

// The waiting window as the program shows it while the browser is open; made directly here,
// since the stand-in browser answers at once.
QWidget* signInWaiting(shots::Scene& scene) {
    scene.signedOut();
    AlertDialog* dialog = makeSignInWaiting(scene.window());
    // main closes every target but the main window, and this turns that close into deletion.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), which would sit in its own event loop and never hand
    // the dialog back to main.
    dialog->open();
    scene.settle(120);
    return dialog;
}

// An open menu of the menu bar, as the keyboard opens it.
QWidget* menu(shots::Scene& scene, const QString& title) {
    TesmorCommands* commands = scene.window()->commands();
    for (QAction* action : commands->actions()) {
        // Menu titles carry markers for their shortcut letters, so "&File" has to become "File"
        // before it is compared. A matching action without a menu is passed over.
        if (QString(action->text()).remove(u'&') != title || !action->menu())
            continue;
        QMenu* m = action->menu();
        // popup() returns with the menu still open, where exec() would wait for a choice. The menu
        // hangs from the bottom left corner of its title, as it does when opened from the bar.
        m->popup(scene.window()->mapToGlobal(commands->actionGeometry(action).bottomLeft()));
        scene.settle(150);
        return m;
    }
    // An unknown title ends as a counted failure in main, so a renamed menu is noticed rather than
    // left out.
    return nullptr;
}

QWidget* chatMenu(shots::Scene& scene) {
    scene.signedIn();
    // The id is that of a chat seeded by main, so the menu opens with a chat selected.
    scene.model()->setSelection(QStringLiteral("chatwelcome1"));
    return menu(scene, QStringLiteral("Chat"));
}

QWidget* fileMenu(shots::Scene& scene) {
    scene.signedIn();
    return menu(scene, QStringLiteral("File"));
}

QWidget* accountMenu(shots::Scene& scene) {
    scene.signedIn();
    return menu(scene, QStringLiteral("Account"));
}

QWidget* accountMenuSignedOut(shots::Scene& scene) {
    scene.signedOut();
    return menu(scene, QStringLiteral("Account"));
}

// The View menu with the sidebar hidden.
QWidget* viewMenu(shots::Scene& scene) {
    scene.signedIn();
    // Nothing here shows the sidebar again; Scene::reset() does that before the next state.
    scene.window()->root()->setSidebarVisible(false);
    return menu(scene, QStringLiteral("View"));
}

QWidget* sidebarHidden(shots::Scene& scene) {
    scene.signedIn();
    scene.window()->root()->setSidebarVisible(false);
    scene.settle(100);
    return scene.window();
}

QWidget* helpMenu(shots::Scene& scene) {
    scene.signedIn();
    return menu(scene, QStringLiteral("Help"));
}

} // namespace

// The name becomes the file name, once for each tone: alert-rename-chat-light.png and
// alert-rename-chat-dark.png. It is also what the command line's filters are matched against.
SCREENSHOT_STATE("alert-rename-chat", renameChat);
SCREENSHOT_STATE("alert-delete-chat", deleteChat);
SCREENSHOT_STATE("alert-new-folder", newFolder);
SCREENSHOT_STATE("alert-new-folder-empty", newFolderEmpty);
SCREENSHOT_STATE("alert-rename-folder", renameFolder);
SCREENSHOT_STATE("alert-delete-folder", deleteFolder);
// Differs by a hyphen from the composer states' signin-waiting. The names must differ, since two
// equal ones would write the same PNG files.
SCREENSHOT_STATE("sign-in-waiting", signInWaiting);
SCREENSHOT_STATE("menu-file", fileMenu);
SCREENSHOT_STATE("menu-view", viewMenu);
SCREENSHOT_STATE("window-sidebar-hidden", sidebarHidden);
SCREENSHOT_STATE("menu-chat", chatMenu);
SCREENSHOT_STATE("menu-account", accountMenu);
SCREENSHOT_STATE("menu-account-signed-out", accountMenuSignedOut);
SCREENSHOT_STATE("menu-help", helpMenu);
