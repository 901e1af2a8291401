/*
 * Runs the shared shell of the sheets: a title row, an empty body column for the subclass to fill,
 * and a closing path that keeps dialog and model in step. Closing goes through done(), which
 * cancels the presentation token and calls closing() before the dialog finishes; the finished
 * signal then clears the model's choice. In the other direction, a changed choice in the model
 * calls reject(), which ends in done() as well. Height is refitted on show and on layout requests,
 * colours on palette changes.
 */
#include "views/SheetFrame.h"

#include "views/CreditsSheet.h"
#include "views/Ink.h"
#include "views/KeysSheet.h"
#include "views/RoutesSheet.h"
#include "views/SheetParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tesmor {

SheetFrame::SheetFrame(AppModel* model, AppModel::Sheet kind, const QString& title, int width,
                       QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_kind(kind)
    , m_width(width) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setAutoFillBackground(true);
    setFixedWidth(width);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    m_title = sheets::label(title, 17, this, QFont::DemiBold);
    sheets::tint(m_title, sheets::TextInk::Fg);
    m_done = sheets::button(QStringLiteral("Done"), this);
    m_done->setAccessibleName(QStringLiteral("Done"));
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_done);
    outer->addLayout(titleRow);
    outer->addSpacing(18);

    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    outer->addLayout(m_body);

    if (model) {
        // The check leaves the model alone when it has already moved on to another sheet, so that
        // closing this one does not cancel the new choice.
        connect(this, &QDialog::finished, model, [model, kind] {
            if (model->sheet() == kind)
                model->setSheet(std::nullopt);
        });
        // The model choosing another sheet, or none, ends this one.
        connect(model, &AppModel::sheetChanged, this, [this] {
            if (m_model && m_model->sheet() != m_kind)
                reject();
        });
    }
    // During construction this runs SheetFrame's own version, even if a subclass overrides it, and
    // reaches only the widgets made so far.
    restyle();
}

SheetFrame::~SheetFrame() {
    // Covers a sheet destroyed without passing through done().
    m_presentation.cancel();
}

SheetFrame* SheetFrame::make(AppModel::Sheet kind, AppModel* model, QWidget* parent) {
    switch (kind) {
    case AppModel::Sheet::Credits:
        return new CreditsSheet(model, parent);
    case AppModel::Sheet::Keys:
        return new KeysSheet(model, parent);
    case AppModel::Sheet::Routes:
        return new RoutesSheet(model, parent);
    }
    return nullptr;
}

void SheetFrame::done(int result) {
    // Clearing the model's sheet can lead back here through sheetChanged; the flag keeps closing()
    // to a single run.
    if (m_closing)
        return;
    m_closing = true;
    m_presentation.cancel();
    closing();
    QDialog::done(result);
}

void SheetFrame::restyle() {
    QPalette p = palette();
    p.setColor(QPalette::Window, Ink::card());
    setPalette(p);
    sheets::retint(this);
}

int SheetFrame::maxListHeight(int otherContent) const {
    const QScreen* s = screen();
    const int available = s ? s->availableGeometry().height() : 800;
    // A 900 pixel screen with 200 of other content leaves 652; with 800 it would leave 52, which
    // is raised to 120.
    return std::max(120, available - otherContent - 48);
}

void SheetFrame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitHeight();
    if (!m_shown) {
        m_shown = true;
        shown();
    }
}

void SheetFrame::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A new application palette reaches the sheet as a change of its own; restyling sets the
    // sheet's palette again, which changes nothing the second time.
    if (event->type() == QEvent::PaletteChange && !m_restyling) {
        m_restyling = true;
        restyle();
        m_restyling = false;
    }
}

bool SheetFrame::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void SheetFrame::fitHeight() {
    // Activating the layout or fixing the height can cause another request to fit, so nested calls
    // return at once.
    if (m_fitting || !layout())
        return;
    m_fitting = true;
    QLayout* outer = layout();
    outer->activate();
    // Wrapped labels grow taller as they get narrower, so the height is asked for at the sheet's
    // fixed width.
    int height =
        outer->hasHeightForWidth() ? outer->totalHeightForWidth(m_width) : outer->totalSizeHint().height();
    if (const QScreen* s = screen())
        height = std::min(height, s->availableGeometry().height());
    if (height != this->height() || minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
    m_fitting = false;
}

} // namespace tesmor
