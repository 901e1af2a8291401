/*
 * Turns a chat or a folder into a list of menu entries whose actions run later, when the user
 * picks one. The folder list and the chat's present folder are read while the menu is built and do
 * not change afterwards. Each action holds a guarded pointer to the model and its own copy of what
 * it needs, so it does nothing once the model is gone. Filing and copying act at once, while
 * renaming, deleting and creating a folder only hand a request to the model.
 */
#include "views/SidebarMenus.h"

#include "app/AppModel.h"
#include "app/FilePlatform.h"
#include "auth/Auth.h"
#include "store/FolderStore.h"
#include "views/SidebarView.h"

#include <QPointer>

namespace tesmor {

QList<MenuEntry> chatMenu(AppModel* model, const Chat& chat) {
    // Guards the later actions only; the model must exist while the menu is built.
    const QPointer<AppModel> app(model);
    FolderStore* folders = model->folders();
    // An empty optional means the chat is in no folder.
    const std::optional<QString> filedIn = folders->filed().contains(chat.id)
                                               ? std::optional<QString>(folders->filed().value(chat.id))
                                               : std::nullopt;

    QList<MenuEntry> moveTo;
    for (const Folder& folder : folders->document().folders) {
        // The last argument is false just for the folder the chat is in. For an unfiled chat the
        // comparison is with an empty optional, so it is true for every folder.
        moveTo.append(MenuEntry::action(
            folder.name,
            [app, id = chat.id, folderId = folder.id] {
                if (app)
                    app->folders()->assign({id}, folderId);
            },
            folder.id != filedIn));
    }
    if (!moveTo.isEmpty())
        moveTo.append(MenuEntry::divider());
    moveTo.append(MenuEntry::action(QStringLiteral("New Folder…"), [app, id = chat.id] {
        // Sign-in is checked when the entry is picked, as it may have changed since the menu was
        // built.
        if (app && app->auth()->isSignedIn())
            app->setFolderPrompt(AppModel::FolderPrompt::create(id));
    }));

    QList<MenuEntry> menu;
    menu.append(MenuEntry::action(QStringLiteral("Rename…"), [app, chat] {
        if (app)
            app->setRenaming(chat);
    }));
    // The clipboard's earlier contents go, every format of them, before the transcript goes in.
    menu.append(MenuEntry::action(QStringLiteral("Copy Transcript"), [app, chat] {
        if (app)
            app->clipboard()->setText(SidebarView::transcript(chat));
    }));
    menu.append(MenuEntry::divider());
    menu.append(MenuEntry::submenu(QStringLiteral("Move to Folder"), moveTo));
    // Offered only to a filed chat; assigning no folder takes it out.
    if (filedIn) {
        menu.append(MenuEntry::action(QStringLiteral("Remove from Folder"), [app, id = chat.id] {
            if (app)
                app->folders()->assign({id}, std::nullopt);
        }));
    }
    menu.append(MenuEntry::divider());
    menu.append(MenuEntry::destructiveAction(QStringLiteral("Delete…"), [app, chat] {
        if (app)
            app->setConfirmingDelete(chat);
    }));
    return menu;
}

QList<MenuEntry> folderMenu(AppModel* model, const Folder& folder) {
    const QPointer<AppModel> app(model);
    // Both actions copy the folder, because the reference may be gone by the time one is picked.
    return {
        MenuEntry::action(QStringLiteral("Rename…"),
                          [app, folder] {
                              if (app)
                                  app->setFolderPrompt(AppModel::FolderPrompt::rename(folder));
                          }),
        MenuEntry::divider(),
        MenuEntry::destructiveAction(QStringLiteral("Delete Folder…"),
                                     [app, folder] {
                                         if (app)
                                             app->setConfirmingFolderDelete(folder);
                                     }),
    };
}

} // namespace tesmor
