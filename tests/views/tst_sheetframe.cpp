/*
 * Checks the credits, keys and routes sheets as the main window would show them: a sheet is made
 * for an AppModel and a parent window, opened, and then closed from the sheet or from the model.
 * The tests get their sheet from present(), which hands out a QPointer because a closed sheet is
 * deleted. Closing has to keep the sheet's visibility and AppModel::sheet() in step, so the tests
 * look at both. The fixture starts once, while the model and the window are made anew for each
 * test.
 */
#include "views/SheetFrame.h"
#include "views/SheetsFixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

using namespace tesmor;
using Sheet = AppModel::Sheet;

// QTest stores data columns by metatype, so addColumn<Sheet>() and QFETCH need this declaration.
Q_DECLARE_METATYPE(AppModel::Sheet)

class TestSheetFrame : public QObject {
    Q_OBJECT
    sheettest::Fixture f;
    std::unique_ptr<QWidget> window;

    // The sheet the main window would show for `kind`.
    QPointer<SheetFrame> present(Sheet kind) {
        // The model has to name this sheet before it opens, since an open sheet closes when the
        // model names another.
        f.model->setSheet(kind);
        QPointer<SheetFrame> sheet = SheetFrame::make(kind, f.model.get(), window.get());
        sheet->open();
        return sheet;
    }

    // deleteLater() waits for control to return to an event loop; sending the deferred deletes
    // here makes them happen within the test.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void kinds() {
        QTest::addColumn<Sheet>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("title");
        QTest::newRow("credits") << Sheet::Credits << 480 << "Credits";
        QTest::newRow("keys") << Sheet::Keys << 560 << "API Keys";
        QTest::newRow("routes") << Sheet::Routes << 560 << "Where your requests went";
    }

private slots:
    void cleanupTestCase() { f.finish(); }
    void initTestCase() { QVERIFY(f.start()); }
    void init() {
        f.makeModel();
        window = std::make_unique<QWidget>();
        window->resize(1100, 760);
        window->show();
    }
    void cleanup() {
        window.reset();
        settle();
    }

    void frame_data() { kinds(); }
    void frame() {
        QFETCH(Sheet, kind);
        QFETCH(int, width);
        QFETCH(QString, title);
        auto sheet = present(kind);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->width(), width);
        QCOMPARE(sheet->windowTitle(), title);
        // 760 is the height init() gives the window, so a sheet stays lower than its parent.
        QVERIFY(sheet->height() < 760);
        // No button in a sheet ever takes Return.
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            QVERIFY2(!button->autoDefault(), qPrintable(button->text()));
            QVERIFY2(!button->isDefault(), qPrintable(button->text()));
        }
    }

    void escapeAndDoneClose_data() {
        QTest::addColumn<Sheet>("kind");
        QTest::addColumn<bool>("escape");
        for (const auto& [tag, kind] : {std::pair{"credits", Sheet::Credits}, std::pair{"keys", Sheet::Keys},
                                        std::pair{"routes", Sheet::Routes}}) {
            QTest::newRow(qPrintable(QString(tag) + " escape")) << kind << true;
            QTest::newRow(qPrintable(QString(tag) + " done")) << kind << false;
        }
    }
    void escapeAndDoneClose() {
        QFETCH(Sheet, kind);
        QFETCH(bool, escape);
        auto sheet = present(kind);
        // Made after present(), so that the change to the open sheet is not counted and the one
        // signal expected below comes from closing.
        QSignalSpy cleared(f.model.get(), &AppModel::sheetChanged);
        if (escape)
            QTest::keyClick(sheet.data(), Qt::Key_Escape);
        else
            sheet->doneButton()->click();
        QVERIFY(!sheet->isVisible());
        QCOMPARE(f.model->sheet(), std::nullopt);
        QCOMPARE(cleared.size(), 1);
        settle();
        QVERIFY(sheet.isNull()); // deleted on close
    }

    // Return in any field of a sheet leaves it open (the keys sheet creates a key instead).
    void returnInAFieldKeepsTheSheet_data() { kinds(); }
    void returnInAFieldKeepsTheSheet() {
        QFETCH(Sheet, kind);
        auto sheet = present(kind);
        const auto fields = sheet->findChildren<QLineEdit*>();
        // The loop below would pass with nothing to press, so the keys sheet has to prove that it
        // has its two fields.
        if (kind == Sheet::Keys)
            QCOMPARE(fields.size(), 2);
        for (QLineEdit* field : fields) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
            QVERIFY(sheet->isVisible());
        }
        QCOMPARE(f.model->sheet(), std::optional(kind));
        // Return on the sheet itself, with the focus on a button, presses nothing either.
        sheet->doneButton()->setFocus();
        QTest::keyClick(sheet.data(), Qt::Key_Return);
        QVERIFY(sheet->isVisible());
    }

    // The model choosing another sheet, or none, closes the open one.
    void theModelClosesIt() {
        auto sheet = present(Sheet::Keys);
        // This close comes from the model, so it must not clear the model's sheet as Escape and
        // Done do; otherwise Routes would be lost.
        f.model->setSheet(Sheet::Routes);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(f.model->sheet(), std::optional(Sheet::Routes)); // the new choice stays
        auto routes = present(Sheet::Routes);
        f.model->setSheet(std::nullopt);
        QVERIFY(!routes->isVisible());
    }

    // Work started on show ends with the presentation.
    void theTokenEndsWithTheSheet() {
        auto sheet = present(Sheet::Routes);
        // Kept as a copy, so the check after reject() does not go back to the closed sheet.
        const CancellationToken token = sheet->presentation();
        QVERIFY(!token.isCancelled());
        sheet->reject();
        QVERIFY(token.isCancelled());
    }
};

QTEST_MAIN(TestSheetFrame)
#include "tst_sheetframe.moc"
