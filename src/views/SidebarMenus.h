#pragma once

#include "api/Models.h"
#include "store/FolderDocument.h"
#include "views/MenuEntry.h"

namespace tesmor {

class AppModel;

// The context menu of a chat row: rename, copy the transcript, file it, take it out of its
// folder, delete it. Built when it opens, for the chat as the row shows it.
QList<MenuEntry> chatMenu(AppModel* model, const Chat& chat);

// The context menu of a folder label: rename and delete. Neither checks sign-in.
QList<MenuEntry> folderMenu(AppModel* model, const Folder& folder);

} // namespace tesmor
