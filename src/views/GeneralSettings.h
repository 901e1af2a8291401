#pragma once

#include "views/SettingsForm.h"

#include <QMessageBox>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;

namespace tesmor {

class AppModel;
class Avatar;
class FormSection;
struct Profile;
class Preferences;
namespace sheets {
class SegmentedPicker;
}

// The General tab: the colour scheme, the account, and the chats kept on this computer.
class GeneralSettings : public SettingsPage {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QString& folder)>;

    GeneralSettings(AppModel* model, Preferences* preferences, QWidget* parent = nullptr);

    // Who is signed in: the email when there is one, else the profile's display name.
    static QString accountText(const Profile& profile);
    static QString dataFooter(const QString& webDomain);

    // How the chats folder is shown; the desktop's file manager unless a test says otherwise.
    void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }
    // Asks the file manager to show `folder` selected in its parent, else opens the parent.
    static void showInFileManager(const QString& folder);

    sheets::SegmentedPicker* themePicker() const { return m_theme; }
    QPushButton* revealButton() const { return m_revealButton; }
    QPushButton* deleteAllButton() const { return m_deleteAll; }
    QPushButton* signOutButton() const { return m_signOut; }
    QPushButton* signInButton() const { return m_signIn; }
    QLabel* accountLabel() const { return m_account; }
    // The open delete-all confirmation, if any.
    QMessageBox* confirmation() const { return m_confirm; }

private:
    void renderTheme();
    void renderAccount();
    void renderData();
    void reveal();
    void confirmDeleteAll();

    QPointer<AppModel> m_model;
    QPointer<Preferences> m_preferences;
    Reveal m_reveal = &GeneralSettings::showInFileManager;
    sheets::SegmentedPicker* m_theme = nullptr;
    FormSection* m_signedIn = nullptr;
    FormSection* m_signedOut = nullptr;
    Avatar* m_avatar = nullptr;
    QLabel* m_account = nullptr;
    QPushButton* m_signOut = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_revealButton = nullptr;
    QPushButton* m_deleteAll = nullptr;
    QPointer<QMessageBox> m_confirm;
};

} // namespace tesmor
