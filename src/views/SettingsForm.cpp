/*
 * Sizes the settings pages to their content and builds the grouped cards that fill them. A
 * SettingsPage measures its layout again on each layout request or show, and emits resized only
 * when the height really changed. FormSection stacks a header, a card of rows and a footer slot,
 * and its labelled rows pass through the plain addRow to share lines and padding. The free
 * functions load settings for a signed-in account.
 */
#include "views/SettingsForm.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "store/SettingsStore.h"
#include "views/Ink.h"
#include "views/SheetParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tesmor {

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(pageWidth);
}

void SettingsPage::setPageHeight(int height) {
    m_fixedHeight = height;
    setFixedHeight(height);
}

// A fixed height sets both minimum and maximum, so the clamping makes the hint report exactly that
// height.
QSize SettingsPage::sizeHint() const {
    return QWidget::sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
}

bool SettingsPage::event(QEvent* event) {
    // The base class goes first, so its own handling is complete before the page is measured.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fit();
    // The flag stops a palette change raised during retint from starting another one.
    if (event->type() == QEvent::PaletteChange && !m_restyling) {
        m_restyling = true;
        sheets::retint(this);
        m_restyling = false;
    }
    return handled;
}

void SettingsPage::fit() {
    // A height given through setPageHeight wins over the content. m_fitting blocks re-entry, as
    // activating the layout or changing the height can lead back here.
    if (m_fixedHeight > 0 || m_fitting || !layout())
        return;
    m_fitting = true;
    layout()->activate();
    // Wrapped text gets taller as it gets narrower, so such a layout is measured at the page's
    // real width.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(pageWidth)
                                                     : layout()->totalSizeHint().height();
    if (minimumHeight() != height || maximumHeight() != height) {
        setFixedHeight(height);
        emit resized();
    }
    m_fitting = false;
}

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (!header.isEmpty()) {
        m_header = sheets::label(header, 12, this, QFont::DemiBold);
        sheets::tint(m_header, sheets::TextInk::Muted);
        QWidget* holder = sheets::spaced(m_header, 0, 6);
        holder->layout()->setContentsMargins(10, 0, 0, 6);
        outer->addWidget(holder);
    }
    auto* card = new sheets::RoundedBox(
        8, [] { return Ink::card(); }, this);
    card->setOutlined(true);
    m_card = card;
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(12, 4, 12, 4);
    m_rows->setSpacing(0);
    outer->addWidget(m_card);
    m_footerSlot = new QVBoxLayout;
    m_footerSlot->setContentsMargins(10, 6, 10, 0);
    outer->addLayout(m_footerSlot);
}

void FormSection::addRow(QWidget* widget) {
    // The line goes before every row but the first, so three rows get two lines and none trails at
    // the end.
    if (m_rows->count() > 0) {
        auto* line = new sheets::RoundedBox(
            0, [] { return Ink::line(); }, m_card);
        line->setFixedHeight(1);
        m_rows->addWidget(line);
    }
    auto* holder = new QWidget(m_card);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(widget);
    m_rows->addWidget(holder);
}

QLabel* FormSection::addRow(const QString& label, QWidget* value) {
    auto* row = new QWidget(m_card);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* text = sheets::label(label, 13, row);
    sheets::tint(text, sheets::TextInk::Fg);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(value);
    // The buddy and the description tie the label to its control for the keyboard and for screen
    // readers.
    text->setBuddy(value);
    value->setAccessibleDescription(label);
    addRow(row);
    return text;
}

void FormSection::setFooter(QWidget* footer) {
    m_footerSlot->addWidget(footer);
}

void loadSettings(AppModel* model) {
    if (model && model->auth()->isSignedIn())
        model->settings()->load();
}

void reloadOnAccountChange(QWidget* form, AppModel* model) {
    // `form` is the connection's context, so the connection ends with it. The model is held weakly
    // and may be null by then, which loadSettings accepts.
    QPointer<AppModel> target(model);
    QObject::connect(model->store(), &ChatStore::ownerChanged, form, [form, target] {
        if (form->isVisible())
            loadSettings(target);
    });
}

QLabel* footerText(const QString& text, QWidget* parent) {
    QLabel* l = sheets::wrapping(text, 11.5, parent);
    sheets::tint(l, sheets::TextInk::Muted);
    return l;
}

} // namespace tesmor
