#include "views/FilePicker.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

class TestFilePicker : public QObject {
    Q_OBJECT

private slots:
    // The real dialog, driven offscreen: window-modal, opened without a nested loop, and closed
    // with what was chosen or with nothing.
    void theDesktopDialog() {
        QTemporaryDir dir;
        QFile file(dir.filePath("scan.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();

        QWidget window;
        window.show();
        DialogFilePicker picker;
        for (const bool confirm : {true, false}) {
            std::optional<QList<QUrl>> chosen;
            picker.pickFiles(&window, "Attach images or PDFs (up to 8 MB each)", {"*.png", "*.pdf"},
                             [&chosen](QList<QUrl> urls) { chosen = urls; });
            QVERIFY(!chosen); // it returned at once, the dialog still open
            auto* dialog = window.findChild<QFileDialog*>();
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Attach images or PDFs (up to 8 MB each)"));
            QCOMPARE(dialog->nameFilters(), QStringList{"Images and PDFs (*.png *.pdf)"});
            dialog->setDirectory(dir.path());
            dialog->selectFile(file.fileName());
            // As the dialog's own buttons would.
            if (confirm)
                QMetaObject::invokeMethod(dialog, "accept");
            else
                dialog->reject();
            QVERIFY(chosen);
            QCOMPARE(*chosen, confirm ? QList<QUrl>{QUrl::fromLocalFile(file.fileName())} : QList<QUrl>());
            QTRY_VERIFY(!window.findChild<QFileDialog*>()); // gone once closed
        }
    }
};

QTEST_MAIN(TestFilePicker)
#include "tst_filepicker.moc"
