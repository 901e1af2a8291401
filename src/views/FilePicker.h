#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace tesmor {

// Chooses files to attach. The dialog is window-modal and asynchronous: `done` runs once, when
// it closes, with the chosen files in their order, or with none when it was cancelled. Tests
// stand in for it; the program uses DialogFilePicker.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // `patterns` are the file-name patterns offered ("*.png", "*.pdf").
    virtual void pickFiles(QWidget* over, const QString& message, const QStringList& patterns,
                           std::function<void(QList<QUrl>)> done) = 0;
};

// The desktop's file dialog, opened with open() over the window of `over`, never exec().
class DialogFilePicker : public FilePicker {
public:
    void pickFiles(QWidget* over, const QString& message, const QStringList& patterns,
                   std::function<void(QList<QUrl>)> done) override;

    // The one name filter offered.
    static QString nameFilter(const QStringList& patterns);
};

} // namespace tesmor
