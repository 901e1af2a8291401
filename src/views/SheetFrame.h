#pragma once

#include "app/AppModel.h"
#include "support/Cancellation.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tesmor {

// The common chrome of the main window's sheets: a title row with "Done", 24 px of padding on
// the card colour, the sheet's own width, and a height that follows the content.
//
// A sheet is a window-modal dialog opened with open() and deleted when it closes. Done and
// Escape reject it; closing it for any reason sets the model's `sheet` back to none, and the
// model choosing another sheet (or none) closes it. Work a sheet starts when it is shown takes
// presentation() and ends with it; no button in a sheet is ever the default, so Return in a
// field never closes the sheet.
class SheetFrame : public QDialog {
    Q_OBJECT
public:
    SheetFrame(AppModel* model, AppModel::Sheet kind, const QString& title, int width, QWidget* parent);
    ~SheetFrame() override;

    // A new sheet of `kind`, fresh state and all, for the main window to open().
    static SheetFrame* make(AppModel::Sheet kind, AppModel* model, QWidget* parent);

    AppModel* model() const { return m_model; }
    AppModel::Sheet kind() const { return m_kind; }
    const CancellationToken& presentation() const { return m_presentation; }
    QPushButton* doneButton() const { return m_done; }

    void done(int result) override;

protected:
    // The content's column; each element sets its own gap above it.
    QVBoxLayout* body() const { return m_body; }
    // Runs once, when the sheet is first shown.
    virtual void shown() {}
    // Runs once, as the sheet closes, before it is hidden.
    virtual void closing() {}
    // Reapplies the colours of the current appearance.
    virtual void restyle();
    // The screen height left for the sheet: lists stop growing there and scroll instead.
    int maxListHeight(int otherContent) const;

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void fitHeight();

    QPointer<AppModel> m_model;
    AppModel::Sheet m_kind;
    int m_width;
    CancellationToken m_presentation;
    QLabel* m_title = nullptr;
    QPushButton* m_done = nullptr;
    QVBoxLayout* m_body = nullptr;
    bool m_shown = false;
    bool m_closing = false;
    bool m_fitting = false;
    bool m_restyling = false;
};

} // namespace tesmor
