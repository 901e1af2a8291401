#pragma once

#include "app/FilePlatform.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

namespace tesmor {

// The save dialog of a desktop with widgets: a QFileDialog opened window-modal on the main window
// with open(), never exec(), so no nested event loop runs while it waits. It offers the default
// name in the folder last saved to (at first the downloads folder) and lets the user make folders.
class FileSaveDialog : public SaveDialog {
public:
    explicit FileSaveDialog(QFileDialog::Options options = {})
        : m_options(options) {}
    void setWindow(QWidget* window) { m_window = window; }
    QCoro::Task<std::optional<QString>> chooseLocation(QString defaultName) override;

private:
    QPointer<QWidget> m_window;
    QFileDialog::Options m_options;
    QString m_folder;
};

} // namespace tesmor
