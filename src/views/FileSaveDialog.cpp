#include "views/FileSaveDialog.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tesmor {

namespace {

// Ends once the dialog is done with, answered or not, and also when it is destroyed unanswered
// (its window closed under it), so the wait never outlives the dialog. The answer is taken as the
// dialog finishes, and the waiter hears of it from the event loop, outside the dialog's signals.
class DialogWait : public QObject {
    Q_OBJECT
public:
    explicit DialogWait(QFileDialog* dialog) {
        connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
            if (result == QDialog::Accepted)
                chosen = dialog->selectedFiles().value(0);
            end();
        });
        connect(dialog, &QObject::destroyed, this, [this] { end(); });
    }
    std::optional<QString> chosen;
    bool ended = false;

signals:
    void done();

private:
    void end() {
        if (ended)
            return;
        ended = true;
        QMetaObject::invokeMethod(this, &DialogWait::done, Qt::QueuedConnection);
    }
};

} // namespace

QCoro::Task<std::optional<QString>> FileSaveDialog::chooseLocation(QString defaultName) {
    QString folder = m_folder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();

    QPointer<QFileDialog> dialog = new QFileDialog(m_window, QStringLiteral("Save"), folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOptions(m_options);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(defaultName);
    const auto wait = std::make_unique<DialogWait>(dialog.data());
    dialog->open();
    DialogWait* waiting = wait.get();
    co_await qCoro(waiting, &DialogWait::done);
    const std::optional<QString> chosen = wait->chosen;
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    m_folder = QFileInfo(*chosen).absolutePath();
    co_return chosen;
}

} // namespace tesmor

#include "FileSaveDialog.moc"
