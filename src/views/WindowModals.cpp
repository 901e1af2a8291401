#include "views/WindowModals.h"

#include "auth/Auth.h"
#include "views/Alerts.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace tesmor {

namespace {

QString sheetTitle(AppModel::Sheet sheet) {
    switch (sheet) {
    case AppModel::Sheet::Credits:
        return QStringLiteral("Credits");
    case AppModel::Sheet::Keys:
        return QStringLiteral("API Keys");
    case AppModel::Sheet::Routes:
        break;
    }
    return QStringLiteral("Where Requests Went");
}

// Stands in for a sheet whose view is not built yet: its title and Done.
QDialog* standInSheet(AppModel::Sheet sheet, AppModel*, QWidget* parent) {
    auto* dialog = new AlertDialog(sheetTitle(sheet), parent);
    dialog->setObjectName(AppModel::rawValue(sheet));
    dialog->addButton(QStringLiteral("Done"), AlertDialog::Role::Cancel);
    return dialog;
}

} // namespace

WindowModals::WindowModals(AppModel* model, QWidget* host)
    : QObject(host)
    , m_model(model)
    , m_host(host)
    , m_sheetFactory(standInSheet) {
    if (!model)
        return;
    const QPointer<AppModel> app(model);
    bind(
        Kind::Sheet, model, &AppModel::sheetChanged, [app] { return app && app->sheet(); },
        [this] { return makeSheet(); },
        [app] {
            if (app)
                app->setSheet(std::nullopt);
        });
    bind(
        Kind::RenameChat, model, &AppModel::renamingChanged, [app] { return app && app->renaming(); },
        [this, app] { return makeRenameChatAlert(app, *app->renaming(), m_host); },
        [app] {
            if (app)
                app->setRenaming(std::nullopt);
        });
    bind(
        Kind::DeleteChat, model, &AppModel::confirmingDeleteChanged,
        [app] { return app && app->confirmingDelete(); },
        [this, app] { return makeDeleteChatConfirmation(app, *app->confirmingDelete(), m_host); },
        [app] {
            if (app)
                app->setConfirmingDelete(std::nullopt);
        });
    bind(
        Kind::FolderName, model, &AppModel::folderPromptChanged, [app] { return app && app->folderPrompt(); },
        [this, app] { return makeFolderNameAlert(app, *app->folderPrompt(), m_host); },
        [app] {
            if (app)
                app->setFolderPrompt(std::nullopt);
        });
    bind(
        Kind::DeleteFolder, model, &AppModel::confirmingFolderDeleteChanged,
        [app] { return app && app->confirmingFolderDelete(); },
        [this, app] { return makeDeleteFolderConfirmation(app, *app->confirmingFolderDelete(), m_host); },
        [app] {
            if (app)
                app->setConfirmingFolderDelete(std::nullopt);
        });
    const QPointer<Auth> auth(model->auth());
    bind(
        Kind::SignInWaiting, model->auth(), &Auth::isSigningInChanged,
        [auth] { return auth && auth->isSigningIn(); }, [this] { return makeSignInWaiting(m_host); },
        [auth] {
            // A closed browser tab sends nothing back, so only the user can end this wait.
            if (auth)
                auth->cancelSignIn();
        });

    // Whatever the model holds already is presented now.
    for (size_t k = 0; k < m_bindings.size(); ++k)
        present(Kind(k));
}

WindowModals::~WindowModals() {
    for (Binding& b : m_bindings)
        if (b.dialog) {
            b.dialog->disconnect(this);
            delete b.dialog.data();
        }
}

void WindowModals::setSheetFactory(SheetFactory factory) {
    m_sheetFactory = factory ? std::move(factory) : SheetFactory(standInSheet);
}

QDialog* WindowModals::dialog(Kind kind) const {
    return m_bindings[size_t(kind)].dialog;
}

QDialog* WindowModals::makeSheet() {
    return m_sheetFactory(*m_model->sheet(), m_model, m_host);
}

void WindowModals::dismiss(Binding& binding) {
    // Let go first, so its closing is not taken for the user's.
    QDialog* old = binding.dialog;
    binding.dialog = nullptr;
    if (!old)
        return;
    old->done(QDialog::Rejected);
    old->deleteLater();
    giveBackActivation();
}

void WindowModals::giveBackActivation() {
    // A dialog that closes takes the keyboard with it; when nothing else of the program has it
    // then, the window it belonged to takes it back, so its shortcuts and fields work at once.
    QTimer::singleShot(0, this, [this] {
        QWidget* window = m_host ? m_host->window() : nullptr;
        if (window && window->isVisible() && !QApplication::activeWindow() &&
            !QApplication::activeModalWidget())
            window->activateWindow();
    });
}

void WindowModals::present(Kind kind) {
    Binding& b = m_bindings[size_t(kind)];
    dismiss(b);
    if (!m_model || !m_host || !b.wanted())
        return;
    QDialog* dialog = b.make();
    if (!dialog)
        return;
    b.dialog = dialog;
    const QPointer<QDialog> guard(dialog);
    connect(dialog, &QDialog::finished, this, [this, kind, guard] {
        Binding& now = m_bindings[size_t(kind)];
        if (!guard || now.dialog != guard)
            return; // closed because the model moved on
        now.dialog = nullptr;
        guard->deleteLater();
        giveBackActivation();
        now.closedByUser();
    });
    dialog->open();
}

} // namespace tesmor
