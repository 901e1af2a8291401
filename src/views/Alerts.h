#pragma once

#include "api/Models.h"
#include "app/AppModel.h"
#include "store/FolderDocument.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tesmor {

// A window-modal alert of the main window: a title, an optional message, optional contents (a
// field) and a row of buttons. Everything it shows is plain text, so a chat or folder name is
// never read as markup. No button is pressed by Return unless it is the dialog's default, and
// only a confirmation of something destructive has one: its Cancel. Escape, the window's close
// button and Cancel reject it.
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    enum class Role { Cancel, Action, Destructive };

    AlertDialog(const QString& title, QWidget* parent);

    void setMessage(const QString& text);
    // Adds a widget between the message and the buttons.
    void addContent(QWidget* content);
    // Adds a button; Cancel rejects the dialog, the others run `action` and then accept it.
    // Cancel comes first in the row, the others follow in the order added.
    QPushButton* addButton(const QString& text, Role role, std::function<void()> action = {});

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The first button that is not Cancel.
    QPushButton* actionButton() const { return m_action; }

    static constexpr int width = 340;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QVBoxLayout* m_column = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_action = nullptr;
    QList<QPushButton*> m_destructive;
};

// The rename-chat alert's contents: the "Title" field, filled with the chat's title when it is
// made.
class RenameField : public QWidget {
    Q_OBJECT
public:
    RenameField(AppModel* model, Chat chat, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    const Chat& chat() const { return m_chat; }
    // Renames the chat to the text as typed; the store trims it and ignores an empty or
    // unchanged title.
    void submit();

private:
    QPointer<AppModel> m_model;
    Chat m_chat;
    QLineEdit* m_field;
};

// The folder-name alert's contents: the "Name" field (the folder's name for a rename, empty for
// a new folder), held to 60 Unicode scalars while typing, and whether the name may be submitted.
class FolderNameField : public QWidget {
    Q_OBJECT
public:
    FolderNameField(AppModel* model, AppModel::FolderPrompt prompt, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    const AppModel::FolderPrompt& prompt() const { return m_prompt; }
    QString name() const;
    // A name that cleans to something, and for a rename to something other than the name now.
    bool canSubmit() const;
    // Hands the name as typed to the model, once per prompt however often it is called.
    void submit();
    bool submitted() const { return m_submitted; }

    // The first `count` Unicode scalars of `text`, as toUcs4() counts them (an unpaired
    // surrogate is one), cut between scalars and never through a pair.
    static QString firstScalars(const QString& text, int count);

signals:
    void canSubmitChanged(bool can);

private:
    void edited();

    QPointer<AppModel> m_model;
    AppModel::FolderPrompt m_prompt;
    QLineEdit* m_field;
    bool m_submitted = false;
    bool m_could = false;
};

// The texts the alerts show.
namespace alerts {
QString deleteChatTitle();
QString deleteChatMessage(const QString& title);
QString deleteFolderTitle();
QString deleteFolderMessage(const QString& name);
QString folderPromptTitle(const AppModel::FolderPrompt& prompt);
QString signInWaitingText();
} // namespace alerts

// The main window's alerts, each built from the value it is about, for `parent`'s window.
AlertDialog* makeRenameChatAlert(AppModel* model, const Chat& chat, QWidget* parent);
AlertDialog* makeDeleteChatConfirmation(AppModel* model, const Chat& chat, QWidget* parent);
AlertDialog* makeFolderNameAlert(AppModel* model, const AppModel::FolderPrompt& prompt, QWidget* parent);
AlertDialog* makeDeleteFolderConfirmation(AppModel* model, const Folder& folder, QWidget* parent);
// Shown while a browser sign-in waits; whoever presents it ends the sign-in when the user
// closes it.
AlertDialog* makeSignInWaiting(QWidget* parent);

} // namespace tesmor
