#pragma once

#include "app/AppModel.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>

namespace tesmor {

// The main window's modal elements, presented as the model asks: the sheet, the rename-chat
// alert, the delete-chat confirmation, the folder-name alert, the delete-folder confirmation and,
// while a browser sign-in waits, the waiting window. Each is a window-modal dialog opened with
// open(), never a nested loop.
//
// One rule binds each element to its model property: it opens when the property is set, built
// from the value set then; when the property changes to another value it is closed and built
// again; when the property is cleared it closes; and whenever it closes by itself (a button,
// Escape, the window's close button) the property is cleared. The waiting window follows
// Auth::isSigningIn instead, and closing it by hand cancels the sign-in.
class WindowModals : public QObject {
    Q_OBJECT
public:
    enum class Kind { Sheet, RenameChat, DeleteChat, FolderName, DeleteFolder, SignInWaiting };

    // A sheet of the given kind, made fresh each time one opens, for `parent`'s window. It may
    // delete itself when it closes.
    using SheetFactory = std::function<QDialog*(AppModel::Sheet, AppModel*, QWidget* parent)>;

    // The dialogs are modal to `host`'s window.
    WindowModals(AppModel* model, QWidget* host);
    ~WindowModals() override;

    // Until one is set, a sheet is a plain stand-in naming what it is.
    void setSheetFactory(SheetFactory factory);

    // The dialog on show for `kind`, or none.
    QDialog* dialog(Kind kind) const;

private:
    struct Binding {
        std::function<bool()> wanted;
        std::function<QDialog*()> make;
        std::function<void()> closedByUser;
        QPointer<QDialog> dialog;
    };

    template <typename Sender, typename Signal>
    void bind(Kind kind, Sender* sender, Signal changed, std::function<bool()> wanted,
              std::function<QDialog*()> make, std::function<void()> closedByUser) {
        Binding& b = m_bindings[size_t(kind)];
        b.wanted = std::move(wanted);
        b.make = std::move(make);
        b.closedByUser = std::move(closedByUser);
        connect(sender, changed, this, [this, kind] { present(kind); });
    }
    void present(Kind kind);
    void dismiss(Binding& binding);
    void giveBackActivation();
    QDialog* makeSheet();

    QPointer<AppModel> m_model;
    QPointer<QWidget> m_host;
    SheetFactory m_sheetFactory;
    std::array<Binding, 6> m_bindings;
};

} // namespace tesmor
