/*
 * Builds the settings window and keeps it as large as the tab on show. A page's resized signal, a
 * tab change and present all lead to fitToTab, which makes the other pages' sizes count for
 * nothing and lays the window out at once. Tab positions and stored values are translated through
 * tabValues, so its order has to match the order in which the tabs are added.
 */
#include "views/SettingsView.h"

#include "views/GeneralSettings.h"
#include "views/ModelSettings.h"
#include "views/Preferences.h"
#include "views/PrivacySettings.h"
#include "views/SettingsForm.h"
#include "views/SignedOutSettings.h"
#include "views/Symbols.h"

#include <QEvent>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QVBoxLayout>

namespace tesmor {

QSize SettingsTabs::sizeHint() const {
    const QWidget* page = currentWidget();
    // Only the current page is asked for its size; the bar's width still counts, so a narrow page
    // can't cut off the tabs.
    const QSize content = page ? page->sizeHint() : QSize();
    const QSize bar = tabBar()->sizeHint();
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    return style()->sizeFromContents(
        QStyle::CT_TabWidget, &option,
        QSize(std::max(content.width(), bar.width()), content.height() + bar.height()), this);
}

bool SettingsTabs::event(QEvent* event) {
    const bool handled = QTabWidget::event(event);
    // Tells the parent layout that the size hint may have changed.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return handled;
}

const QStringList& SettingsView::tabValues() {
    static const QStringList values{QStringLiteral("general"), QStringLiteral("privacy"),
                                    QStringLiteral("models")};
    return values;
}

int SettingsView::tabIndex(const QString& stored) {
    // indexOf gives -1 for an unknown text, which max lifts to 0, the General tab.
    return std::max(0, int(tabValues().indexOf(stored)));
}

SettingsView::SettingsView(AppModel* model, Preferences* preferences, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_preferences(preferences) {
    setWindowTitle(QStringLiteral("Settings"));
    setAccessibleName(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The window takes the size of the tab on show.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_tabs = new SettingsTabs(this);
    m_tabs->setDocumentMode(false);
    m_tabs->setAccessibleName(QStringLiteral("Settings"));
    layout->addWidget(m_tabs);

    m_general = new GeneralSettings(model, preferences, m_tabs);
    m_privacy = new PrivacySettings(model);
    m_models = new ModelSettings(model);
    m_privacyTab = new SignInGate(
        model, m_privacy, new SignedOutSettings(model, QStringLiteral("how Tesmor handles your messages")),
        m_tabs);
    m_modelsTab = new SignInGate(
        model, m_models, new SignedOutSettings(model, QStringLiteral("which models Tesmor uses")), m_tabs);
    m_tabs->addTab(m_general, Symbols::icon(QStringLiteral("gearshape")), QStringLiteral("General"));
    m_tabs->addTab(m_privacyTab, Symbols::icon(QStringLiteral("hand.raised")), QStringLiteral("Privacy"));
    m_tabs->addTab(m_modelsTab, Symbols::icon(QStringLiteral("square.stack.3d.up")),
                   QStringLiteral("Models"));

    // Connected after the tabs are added, because adding the first one already changes the current
    // index and would overwrite the stored choice.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        fitToTab();
        // Only the user's choice is stored; presenting an unknown value shows General without
        // writing it back.
        if (!m_presenting && m_preferences)
            m_preferences->setSettingsTab(tabValues().value(index));
    });
    // The search needs the pages to be inside the window already. The queued connection lets a
    // page finish its own layout pass before the window is fitted.
    for (SettingsPage* page : findChildren<SettingsPage*>())
        connect(page, &SettingsPage::resized, this, &SettingsView::fitToTab, Qt::QueuedConnection);
    fitToTab();
}

void SettingsView::present() {
    // The index change emits its signal directly, so the flag covers it exactly.
    m_presenting = true;
    m_tabs->setCurrentIndex(tabIndex(m_preferences ? m_preferences->settingsTab() : QString()));
    m_presenting = false;
    // Needed even so, as no signal comes when the stored tab is already current.
    fitToTab();
    show();
    raise();
    activateWindow();
}

void SettingsView::fitToTab() {
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget* page = m_tabs->widget(i);
        const bool current = i == m_tabs->currentIndex();
        // An Ignored policy takes a page's size hint out of the layout, so a taller hidden page
        // can't stretch the window.
        page->setSizePolicy(current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    // Cached sizes are dropped first, then activate applies the new ones immediately instead of at
    // the next event.
    m_tabs->updateGeometry();
    layout()->invalidate();
    layout()->activate();
}

} // namespace tesmor
