// The real save dialog, driven offscreen: the widget dialog Qt shows where no desktop dialog is
// at hand, opened without a nested event loop.

#include "app/appmodel_fixture.h"
#include "views/FileSaveDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace tesmor;

namespace {

// What ask() writes and the tests poll. The done flag tells "not answered yet" from "answered with
// nothing", since path is empty in both.
struct Answer {
    bool done = false;
    std::optional<QString> path;
};

// The name is taken by value, so the coroutine keeps its own copy while it waits. The two pointers
// must outlive it. Setting done last means that a test which sees it also sees the path.
QCoro::Task<> ask(SaveDialog* dialog, QString name, Answer* answer) {
    answer->path = co_await dialog->chooseLocation(name);
    answer->done = true;
}

// Puts a name in the dialog's folder and presses one of its buttons, once it can be pressed.
bool answerDialog(QFileDialog* dialog, const QString& folder, const QString& name,
                  QDialogButtonBox::StandardButton button) {
    // The folder goes first, because a bare file name is taken relative to the dialog's current
    // folder.
    dialog->setDirectory(folder);
    dialog->selectFile(name);
    QPushButton* press = dialog->findChild<QDialogButtonBox*>()->button(button);
    // A click on a disabled button does nothing, so the button gets up to five seconds to become
    // ready. After that the caller's QVERIFY receives false.
    if (!QTest::qWaitFor([press] { return press->isEnabled(); }, 5000))
        return false;
    press->click();
    return true;
}

// Passes over dialogs that are closed but not yet deleted, and gives null when none is open, so it
// can be polled with QTRY_VERIFY.
QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class TestFileSaveDialog : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // One instance serves the first and the last test, so the folder it remembers carries over
    // between them. The option asks for Qt's widget dialog, whose child widgets the tests can
    // reach.
    FileSaveDialog dialog{QFileDialog::DontUseNativeDialog};

private slots:
    void theChosenPathComesBackAndTheFolderIsRemembered() {
        Answer answer;
        auto task = ask(&dialog, "Tesmor image.png", &answer);
        QTRY_VERIFY(openDialog());
        QFileDialog* shown = openDialog();
        QCOMPARE(shown->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(!shown->testOption(QFileDialog::ReadOnly)); // new folders can be made
        QCOMPARE(shown->findChild<QLineEdit*>("fileNameEdit")->text(), QString("Tesmor image.png"));
        QVERIFY(!answer.done);

        QVERIFY(answerDialog(shown, folder.path(), "picked.png", QDialogButtonBox::Save));
        QTRY_VERIFY(answer.done);
        QCOMPARE(answer.path, std::optional<QString>(folder.filePath("picked.png")));

        // The next question starts where the last answer was.
        Answer again;
        auto second = ask(&dialog, "Tesmor song.mp3", &again);
        QTRY_VERIFY(openDialog());
        QCOMPARE(QDir(openDialog()->directory()).absolutePath(), QDir(folder.path()).absolutePath());
        // Cancel answers with nothing even though a name has been filled in.
        QVERIFY(answerDialog(openDialog(), folder.path(), "not this one", QDialogButtonBox::Cancel));
        QTRY_VERIFY(again.done);
        QCOMPARE(again.path, std::nullopt);
    }

    void aDialogWhoseWindowGoesAnswersNothing() {
        auto window = std::make_unique<QWidget>();
        window->show();
        FileSaveDialog owned(QFileDialog::DontUseNativeDialog);
        owned.setWindow(window.get());
        Answer answer;
        auto task = ask(&owned, "Tesmor video.mp4", &answer);
        QTRY_VERIFY(openDialog());
        // Destroying the window takes the open dialog with it. The waiting coroutine must still be
        // resumed, or done would stay false.
        window.reset();
        QTRY_VERIFY(answer.done);
        QCOMPARE(answer.path, std::nullopt);
    }

    // Goes the whole way from model to disk: image/jpeg gives the suggested name its .jpg ending,
    // and the file must hold the decoded bytes of the data URL, not its base64 text.
    void theModelSavesThroughIt() {
        const auto service = apptest::startService();
        QVERIFY(service);
        apptest::ModelRig rig(*service, "alice", [this](apptest::ModelRig& r) { r.saveDialog = &dialog; });
        Media media;
        media.type = "image";
        media.mediaType = "image/jpeg";
        media.url = "data:image/jpeg;base64," + QString::fromLatin1(QByteArray("jpeg bytes").toBase64());
        apptest::selectChat(*rig.model, {apptest::messageOf("msgM", "assistant", "", media)});

        // The spy is in place before the save starts. The toast marks the end of the saving, so
        // the file is read after it.
        QSignalSpy toasts(rig.model.get(), &AppModel::toastShown);
        rig.model->saveMedia("msgM");
        QTRY_VERIFY(openDialog());
        QCOMPARE(openDialog()->findChild<QLineEdit*>("fileNameEdit")->text(), QString("Tesmor image.jpg"));
        QVERIFY(answerDialog(openDialog(), folder.path(), "Tesmor image.jpg", QDialogButtonBox::Save));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), QString("Saved"));
        QFile saved(folder.filePath("Tesmor image.jpg"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("jpeg bytes"));
    }
};

QTEST_MAIN(TestFileSaveDialog)
#include "tst_filesavedialog.moc"
