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
    virtual void pickFiles(QWidget* over, const QString& message, const QStringList& mediaTypes,
                           std::function<void(QList<QUrl>)> done) = 0;
};

// The desktop's file dialog, opened with open() over the window of `over`, never exec().
class DialogFilePicker : public FilePicker {
public:
    void pickFiles(QWidget* over, const QString& message, const QStringList& mediaTypes,
                   std::function<void(QList<QUrl>)> done) override;

    // The one name filter offered: every file-name pattern of the media types.
    static QString nameFilter(const QStringList& mediaTypes);
};

} // namespace tesmor
