/*
 * Shows the desktop's open dialog without blocking and passes the chosen file URLs to a callback
 * when it closes.
 */
#include "views/FilePicker.h"

#include <QFileDialog>

namespace tesmor {

// The patterns "*.png" and "*.pdf" become "Images and PDFs (*.png *.pdf)"; Qt reads the patterns
// between the parentheses, split by spaces.
QString DialogFilePicker::nameFilter(const QStringList& patterns) {
    return QStringLiteral("Images and PDFs (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void DialogFilePicker::pickFiles(QWidget* over, const QString& message, const QStringList& patterns,
                                 std::function<void(QList<QUrl>)> done) {
    auto* dialog = new QFileDialog(over ? over->window() : nullptr, message);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(patterns));
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        // The URLs are read before the callback runs, and deleteLater() keeps the dialog alive
        // until its finished signal has returned.
        const QList<QUrl> urls = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
        dialog->deleteLater();
        if (done)
            done(urls);
    });
    dialog->open();
}

} // namespace tesmor
