// The model's small actions: the private chat, deleting a chat, the folder-name prompt, links,
// copying the last answer.

#include "app/AppModel.h"

#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "store/FolderStore.h"

namespace tesmor {

void AppModel::newPrivateChat() {
    if (!m_auth->isSignedIn())
        return;
    if (const auto& current = m_store->privateChat())
        leavePrivate(current->id);
    Chat chat;
    chat.id = IDs::make();
    chat.title = QStringLiteral("Private chat");
    chat.createdAt = m_clock->nowMs();
    chat.updatedAt = m_clock->nowMs();
    const QString id = chat.id;
    m_store->setPrivateChat(std::move(chat));
    setSelection(id);
    requestComposerFocus();
}

void AppModel::deleteChat(const Chat& chat) {
    // The caller's chat may be a copy held by a dialog that the steps below close.
    const QString id = chat.id;
    // Noted first: clearing the selection of the private chat ends it, and the store would then
    // take the id for a stored chat and record a deletion of a chat the service never had.
    const bool wasPrivate = m_store->isPrivate(id);
    if (const auto it = m_runs.constFind(id); it != m_runs.cend())
        it->cancel();
    if (m_selection == id)
        setSelection(std::nullopt);
    if (wasPrivate) {
        if (m_store->isPrivate(id))
            m_store->setPrivateChat(std::nullopt);
        return;
    }
    m_store->remove(id);
}

void AppModel::submitFolderName(const QString& name, const FolderPrompt& prompt) {
    if (prompt.kind == FolderPrompt::Kind::Rename) {
        m_folders->rename(prompt.folder.id, name);
        return;
    }
    const std::optional<QString> filing = prompt.filing;
    const auto folder = m_folders->create(name);
    if (folder && filing && m_store->chat(filing))
        m_folders->assign({*filing}, folder);
}

void AppModel::open(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
        m_links->open(url);
}

} // namespace tesmor
