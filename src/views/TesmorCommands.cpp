#include "views/TesmorCommands.h"

#include "api/Config.h"
#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "views/MainWindow.h"
#include "views/Preferences.h"
#include "views/RootView.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace tesmor {

namespace {

// Desktop shortcuts: the primary modifier is Ctrl, Option is Alt, Control is Meta.
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto alt = Qt::AltModifier;
constexpr auto meta = Qt::MetaModifier;

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key) {
    return QKeySequence(QKeyCombination(modifiers, key));
}

QString plainTitle(const QAction* action) {
    QString text = action->text();
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
}

} // namespace

TesmorCommands::TesmorCommands(AppModel* model, MainWindow* window)
    : QMenuBar(window)
    , m_model(model)
    , m_window(window) {
    setObjectName(QStringLiteral("commands"));

    QMenu* file = addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("New Chat"), keys(ctrl, Qt::Key_N), &TesmorCommands::newChat);
    m_newPrivate = add(file, QStringLiteral("New Private Chat"), keys(ctrl | shift, Qt::Key_N),
                       &TesmorCommands::newPrivateChat);
    m_newFolder =
        add(file, QStringLiteral("New Folder…"), keys(ctrl | alt, Qt::Key_N), &TesmorCommands::newFolder);
    file->addSeparator();
    add(file, QStringLiteral("Settings…"), keys(ctrl, Qt::Key_Comma), &TesmorCommands::openSettings);
    file->addSeparator();
    add(file, QStringLiteral("Quit"), keys(ctrl, Qt::Key_Q), &TesmorCommands::quit);

    QMenu* view = addMenu(QStringLiteral("&View"));
    m_sidebar = add(view, QStringLiteral("Hide Sidebar"), keys(ctrl | meta, Qt::Key_S),
                    &TesmorCommands::toggleSidebar);
    connect(view, &QMenu::aboutToShow, this, &TesmorCommands::refresh);

    QMenu* chat = addMenu(QStringLiteral("&Chat"));
    m_stop =
        add(chat, QStringLiteral("Stop Answer"), keys(ctrl, Qt::Key_Period), &TesmorCommands::stopAnswer);
    m_askAgain = add(chat, QStringLiteral("Ask Again"), keys(ctrl, Qt::Key_R), &TesmorCommands::askAgain);
    chat->addSeparator();
    m_copy = add(chat, QStringLiteral("Copy Last Answer"), keys(ctrl | shift, Qt::Key_C),
                 &TesmorCommands::copyLastAnswer);
    m_attach =
        add(chat, QStringLiteral("Attach Files…"), keys(ctrl, Qt::Key_U), &TesmorCommands::attachFiles);
    chat->addSeparator();
    m_rename = add(chat, QStringLiteral("Rename Chat…"), {}, &TesmorCommands::renameChat);
    m_delete = add(chat, QStringLiteral("Delete Chat…"), keys(ctrl | shift, Qt::Key_Backspace),
                   &TesmorCommands::deleteChat);

    m_account = addMenu(QStringLiteral("&Account"));

    QMenu* help = addMenu(QStringLiteral("&Help"));
    const QList<std::pair<QString, QString>> links = {
        {QStringLiteral("Tesmor Help"), QStringLiteral("/docs")},
        {QStringLiteral("API Documentation"), QStringLiteral("/docs/api-chat")},
        {QStringLiteral("Status"), QStringLiteral("/status")}};
    for (const auto& [title, path] : links) {
        QAction* action = help->addAction(title);
        connect(action, &QAction::triggered, this, [this, path] {
            if (m_model)
                m_model->open(helpLink(path).toString());
        });
    }

    if (m_model) {
        Auth* auth = m_model->auth();
        connect(auth, &Auth::isSignedInChanged, this, &TesmorCommands::refresh);
        connect(auth, &Auth::isSignedInChanged, this, &TesmorCommands::buildAccountMenu);
        connect(m_model, &AppModel::isBusyChanged, this, &TesmorCommands::refresh);
        connect(m_model, &AppModel::selectionChanged, this, &TesmorCommands::refresh);
        // The selected chat's messages decide Ask Again; the private chat is kept apart.
        connect(m_model->store(), &ChatStore::chatsChanged, this, &TesmorCommands::refresh);
        connect(m_model->store(), &ChatStore::privateChatChanged, this, &TesmorCommands::refresh);
    }
    buildAccountMenu();
    refresh();
}

QAction* TesmorCommands::add(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                             void (TesmorCommands::*slot)()) {
    QAction* action = menu->addAction(title);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

QAction* TesmorCommands::item(const QString& title) const {
    for (QAction* menu : actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (!action->isSeparator() && plainTitle(action) == title)
                    return action;
    return nullptr;
}

QUrl TesmorCommands::helpLink(const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(Config::webURL().host());
    url.setPath(path);
    return url;
}

// ---- Conditions ----

std::optional<Chat> TesmorCommands::selectedChat() const {
    return m_model ? m_model->store()->chat(m_model->selection()) : std::nullopt;
}

bool TesmorCommands::hasSelectedChat(const AppModel& model) {
    return model.store()->chat(model.selection()).has_value();
}

bool TesmorCommands::canEditSelectedChat(const AppModel& model) {
    return hasSelectedChat(model) && !model.store()->isPrivate(model.selection());
}

bool TesmorCommands::canAskAgain(const AppModel& model) {
    if (model.isBusy())
        return false;
    const auto chat = model.store()->chat(model.selection());
    return chat && !chat->messages.isEmpty() && chat->messages.last().role == u"assistant";
}

void TesmorCommands::refresh() {
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    const bool signedIn = model.auth()->isSignedIn();
    m_newPrivate->setEnabled(signedIn);
    m_newFolder->setEnabled(signedIn);
    m_attach->setEnabled(signedIn);
    m_stop->setEnabled(model.isBusy());
    m_askAgain->setEnabled(canAskAgain(model));
    m_copy->setEnabled(hasSelectedChat(model));
    m_rename->setEnabled(canEditSelectedChat(model));
    m_delete->setEnabled(canEditSelectedChat(model));
    const bool shown = !m_window || !m_window->root() || m_window->root()->isSidebarVisible();
    m_sidebar->setText(shown ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
}

void TesmorCommands::buildAccountMenu() {
    m_account->clear();
    if (!m_model || !m_model->auth()->isSignedIn()) {
        QAction* signIn = m_account->addAction(QStringLiteral("Sign In with Palvo"));
        connect(signIn, &QAction::triggered, this, [this] {
            if (m_model)
                m_model->signIn();
        });
        return;
    }
    const auto sheet = [this](const QString& title, AppModel::Sheet which) {
        QAction* action = m_account->addAction(title);
        connect(action, &QAction::triggered, this, [this, which] {
            // Whether or not the window is open.
            if (m_model)
                m_model->setSheet(which);
        });
        return action;
    };
    sheet(QStringLiteral("Credits…"), AppModel::Sheet::Credits)->setShortcut(keys(ctrl | shift, Qt::Key_B));
    sheet(QStringLiteral("API Keys…"), AppModel::Sheet::Keys);
    sheet(QStringLiteral("Where Requests Went…"), AppModel::Sheet::Routes);
    QAction* privacy = m_account->addAction(QStringLiteral("Privacy and Models…"));
    connect(privacy, &QAction::triggered, this, &TesmorCommands::openPrivacySettings);
    m_account->addSeparator();
    QAction* signOut = m_account->addAction(QStringLiteral("Sign Out"));
    connect(signOut, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->signOut();
    });
}

// ---- The items ----

void TesmorCommands::newChat() {
    if (!m_model)
        return;
    if (m_window)
        m_window->bringForward();
    // The selection's rule ends a private chat.
    m_model->setSelection(std::nullopt);
    m_model->requestComposerFocus();
}

void TesmorCommands::newPrivateChat() {
    if (!m_model || !m_model->auth()->isSignedIn())
        return;
    if (m_window)
        m_window->bringForward();
    m_model->newPrivateChat();
}

void TesmorCommands::newFolder() {
    if (!m_model)
        return;
    if (m_window)
        m_window->bringForward();
    if (m_model->auth()->isSignedIn())
        m_model->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
}

void TesmorCommands::openSettings() {
    if (m_window)
        m_window->openSettings();
}

void TesmorCommands::openPrivacySettings() {
    // The settings window opens on the tab stored here, wherever it was left.
    if (m_window && m_window->preferences())
        m_window->preferences()->setSettingsTab(QStringLiteral("privacy"));
    openSettings();
}

void TesmorCommands::quit() {
    // The stores are written out as the application quits.
    QCoreApplication::quit();
}

void TesmorCommands::toggleSidebar() {
    if (!m_window || !m_window->root())
        return;
    RootView* root = m_window->root();
    root->setSidebarVisible(!root->isSidebarVisible());
    refresh();
}

void TesmorCommands::stopAnswer() {
    if (m_model && m_model->isBusy())
        m_model->stop();
}

void TesmorCommands::askAgain() {
    if (m_model && canAskAgain(*m_model))
        m_model->retry();
}

void TesmorCommands::copyLastAnswer() {
    if (m_model && hasSelectedChat(*m_model))
        m_model->copyLastAnswer();
}

void TesmorCommands::attachFiles() {
    if (!m_model || !m_model->auth()->isSignedIn())
        return;
    m_model->requestComposerFocus();
    emit m_model->tesmorAttach();
}

void TesmorCommands::renameChat() {
    if (!m_model || !canEditSelectedChat(*m_model))
        return;
    m_model->setRenaming(selectedChat());
}

void TesmorCommands::deleteChat() {
    if (!m_model || !canEditSelectedChat(*m_model))
        return;
    m_model->setConfirmingDelete(selectedChat());
}

} // namespace tesmor
