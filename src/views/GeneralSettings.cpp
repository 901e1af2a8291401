/*
 * Builds the settings page for the theme, the account and the stored chats, and keeps it in step
 * with the objects behind it. The constructor lays out the rows once; after that, change signals
 * lead to three render methods that copy the current state into the widgets. User actions go the
 * other way: the picker writes to the preferences, while Sign Out and the confirmed deletion act
 * on the model. These handlers leave the widgets alone and rely on the change signals to redraw
 * them. Showing the chats folder goes through a function that can be replaced.
 */
#include "views/GeneralSettings.h"

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/Profile.h"
#include "store/ChatStore.h"
#include "views/Appearance.h"
#include "views/Avatar.h"
#include "views/Preferences.h"
#include "views/SheetParts.h"
#include "views/SignedOutSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

QString GeneralSettings::accountText(const Profile& profile) {
    return profile.email ? *profile.email : profile.displayName();
}

QString GeneralSettings::dataFooter(const QString& webDomain) {
    return QStringLiteral(
               "Conversations are saved on this computer for the signed-in account and sync with ") +
           webDomain + QStringLiteral(" and your other devices. Deleting them here deletes them everywhere.");
}

GeneralSettings::GeneralSettings(AppModel* model, Preferences* preferences, QWidget* parent)
    : SettingsPage(parent)
    , m_model(model)
    , m_preferences(preferences) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    // Appearance.
    auto* appearance = new FormSection(QStringLiteral("Appearance"), this);
    // The labels keep the order of allAppearances(), because the picker's index is turned back
    // into an entry of that list when the user picks, and renderTheme() selects by the same
    // position. A raw value "dark" would be shown as "Dark".
    QStringList labels;
    for (const Appearance appearance : allAppearances()) {
        const QString raw = rawValue(appearance);
        labels << raw.left(1).toUpper() + raw.mid(1);
    }
    m_theme = new sheets::SegmentedPicker(QStringLiteral("Theme"), labels, appearance);
    m_theme->setFixedWidth(220);
    appearance->addRow(QStringLiteral("Theme"), m_theme);
    // The stored choice is applied when the user picks one, never merely by showing the tab.
    connect(m_theme, &sheets::SegmentedPicker::chosen, this, [this](int index) {
        // The theme follows the preference and applies it at once.
        if (m_preferences && index >= 0 && index < allAppearances().size())
            m_preferences->setAppearance(rawValue(allAppearances().at(index)));
    });
    // The picker is redrawn from the preferences, so a theme set somewhere else shows here too.
    connect(preferences, &Preferences::appearanceChanged, this, &GeneralSettings::renderTheme);
    column->addWidget(appearance);

    // Account, signed in.
    m_signedIn = new FormSection(QStringLiteral("Account"), this);
    auto* who = new QWidget(m_signedIn);
    auto* whoRow = new QHBoxLayout(who);
    whoRow->setContentsMargins(0, 0, 0, 0);
    whoRow->setSpacing(6);
    m_avatar = new Avatar(20, who);
    whoRow->addWidget(m_avatar);
    // Empty until renderAccount() fills it at the end of the constructor and on each later change
    // of the profile.
    m_account = sheets::label(QString(), 13, who);
    sheets::tint(m_account, sheets::TextInk::Muted);
    whoRow->addWidget(m_account);
    m_signedIn->addRow(QStringLiteral("Signed in as"), who);
    m_signOut = sheets::button(QStringLiteral("Sign Out"), m_signedIn);
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->signOut();
    });
    auto* signOutRow = new QWidget(m_signedIn);
    auto* signOutLayout = new QHBoxLayout(signOutRow);
    signOutLayout->setContentsMargins(0, 0, 0, 0);
    signOutLayout->addWidget(m_signOut);
    signOutLayout->addStretch(1);
    m_signedIn->addRow(signOutRow);
    column->addWidget(m_signedIn);

    // Account, signed out.
    m_signedOut = new FormSection(QStringLiteral("Account"), this);
    m_signIn = SignedOutSettings::makeSignInButton(model, m_signedOut);
    auto* signInRow = new QWidget(m_signedOut);
    auto* signInLayout = new QHBoxLayout(signInRow);
    signInLayout->setContentsMargins(0, 0, 0, 0);
    signInLayout->addWidget(m_signIn);
    signInLayout->addStretch(1);
    m_signedOut->addRow(signInRow);
    column->addWidget(m_signedOut);

    // Data.
    auto* data = new FormSection(QStringLiteral("Data"), this);
    m_revealButton = sheets::button(QStringLiteral("Show in File Manager"), data);
    connect(m_revealButton, &QPushButton::clicked, this, &GeneralSettings::reveal);
    data->addRow(QStringLiteral("Chats are kept on this computer"), m_revealButton);
    m_deleteAll = sheets::button(QStringLiteral("Delete All Chats…"), data);
    sheets::tint(m_deleteAll, sheets::TextInk::Error);
    connect(m_deleteAll, &QPushButton::clicked, this, &GeneralSettings::confirmDeleteAll);
    auto* deleteRow = new QWidget(data);
    auto* deleteLayout = new QHBoxLayout(deleteRow);
    deleteLayout->setContentsMargins(0, 0, 0, 0);
    deleteLayout->addWidget(m_deleteAll);
    deleteLayout->addStretch(1);
    data->addRow(deleteRow);
    data->setFooter(footerText(dataFooter(Config::webURL().host()), data));
    column->addWidget(data);

    // The model must not be null here, since its auth() and store() are called directly. The null
    // checks in the other methods cover a model destroyed before this page, which the QPointer
    // then reports as null.
    connect(model->auth(), &Auth::profileChanged, this, &GeneralSettings::renderAccount);
    connect(model->auth(), &Auth::isSignedInChanged, this, &GeneralSettings::renderAccount);
    connect(model->store(), &ChatStore::chatsChanged, this, &GeneralSettings::renderData);
    // The signals report later changes only, so the first state is drawn by hand, after all the
    // widgets these methods touch exist.
    renderTheme();
    renderAccount();
    renderData();
}

void GeneralSettings::renderTheme() {
    // A stored text that is none of the values (the theme then follows the desktop) selects
    // nothing, rather than pretending to be one of them.
    const auto stored = m_preferences ? appearanceFrom(m_preferences->appearance()) : std::nullopt;
    // The list position is also the segment's index, and -1 leaves every segment unselected.
    m_theme->select(stored ? int(allAppearances().indexOf(*stored)) : -1);
}

void GeneralSettings::renderAccount() {
    // Mixing an optional with nullopt makes the conditional yield a temporary optional; binding it
    // to the reference keeps it alive to the end of the method.
    const auto& profile = m_model ? m_model->auth()->profile() : std::nullopt;
    // Both sections depend on the profile alone, with opposite conditions, so exactly one
    // "Account" section is shown at a time.
    m_signedIn->setVisible(profile.has_value());
    m_signedOut->setVisible(!profile.has_value());
    m_avatar->setProfile(profile);
    m_account->setText(profile ? accountText(*profile) : QString());
}

void GeneralSettings::renderData() {
    // With no chats, or once the model is gone, there is nothing to delete and the button is
    // greyed out.
    m_deleteAll->setEnabled(m_model && !m_model->store()->chats().isEmpty());
}

void GeneralSettings::reveal() {
    if (!m_model)
        return;
    const QString folder = m_model->store()->directory();
    // Before any chat was saved the folder does not exist yet; a failure here still shows the
    // file manager what there is.
    QDir().mkpath(folder);
    // An empty function given to setReveal() makes the button create the folder and show nothing;
    // calling it unchecked would throw.
    if (m_reveal)
        m_reveal(folder);
}

// Tries the freedesktop file manager interface on the session bus first, since that can highlight
// the folder itself. Without a bus, or when the call fails, the parent is opened instead: for
// "/home/a/chats" that is "/home/a".
void GeneralSettings::showInFileManager(const QString& folder) {
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(folder).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(parent);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs followed by a startup id, so a single folder still has to
    // travel as a list.
    call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
    // The call is asynchronous, so a slow file manager does not freeze the window; after 5000 ms
    // without a reply it counts as an error and the fallback runs. The watcher has no parent and
    // deletes itself once finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [parent](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             QDesktopServices::openUrl(parent);
                         w->deleteLater();
                     });
}

// Opens at most one confirmation. m_confirm is a QPointer, so it turns null by itself when the
// closed box is deleted, and the next click can open a new one.
void GeneralSettings::confirmDeleteAll() {
    if (m_confirm)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete all chats everywhere?"),
                                QStringLiteral("Delete all chats everywhere?"), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("This can’t be undone."));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // An auto-default button takes over Return once it has the focus, which would undo the choice
    // of Cancel as the default.
    remove->setAutoDefault(false);
    // A deletion everywhere is never what Return or Escape means.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box is open without blocking, so the model may be gone by the time the button is
    // clicked. The slot belongs to the clicked button alone; any other way of closing the box
    // deletes nothing.
    connect(remove, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        // The selection goes first, so that leaving a private chat ends it as usual.
        m_model->setSelection(std::nullopt);
        m_model->store()->removeAll();
    });
    m_confirm = box;
    box->open();
}

} // namespace tesmor
