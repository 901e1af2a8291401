#pragma once

#include "api/Models.h"

#include <QWidget>

namespace tesmor {

// The left column of the main window: the search field and the New Folder button, the list of
// folders and dated chats, and the account footer.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // The chat's plain-text transcript: per message its speaker ("You", the answering model's
    // name, or "Tesmor"), ":", a line feed and the text; blocks separated by an empty line.
    static QString transcript(const Chat& chat);
};

} // namespace tesmor
