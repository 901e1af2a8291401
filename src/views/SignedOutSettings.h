#pragma once

#include "views/SettingsForm.h"

#include <QPointer>
#include <QStackedWidget>

class QPushButton;

namespace tesmor {

class AppModel;

// What a settings tab shows signed out: "Sign in to choose …" and the sign-in button, in a
// 460 × 180 page.
class SignedOutSettings : public SettingsPage {
    Q_OBJECT
public:
    SignedOutSettings(AppModel* model, const QString& what, QWidget* parent = nullptr);

    QPushButton* signInButton() const { return m_signIn; }
    // The sign-in button of the settings, shared with the General tab.
    static QPushButton* makeSignInButton(AppModel* model, QWidget* parent);

private:
    QPushButton* m_signIn;
};

// A settings tab that needs the account: its form while signed in, else the signed-out page.
// Whichever is hidden takes no room, so the window fits the one on show.
class SignInGate : public QStackedWidget {
    Q_OBJECT
public:
    SignInGate(AppModel* model, QWidget* form, QWidget* signedOut, QWidget* parent = nullptr);
    QWidget* form() const { return m_form; }
    QWidget* signedOut() const { return m_signedOut; }

private:
    void render();
    QPointer<AppModel> m_model;
    QWidget* m_form;
    QWidget* m_signedOut;
};

} // namespace tesmor
