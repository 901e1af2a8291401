/*
 * Builds a form with one working switch, for anonymizing, and a fixed note about private chats.
 * The constructor creates the widgets, connects the store's signals to render() and calls it once
 * for the first state. A click passes the wanted value to the store, and render() then copies the
 * store's state back into the switch and its description.
 */
#include "views/PrivacySettings.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/SettingsStore.h"
#include "views/SettingsStatus.h"
#include "views/SheetParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tesmor {

// The number is written without digit grouping: 1000 ends the text with "+1000 credits per
// message."
QString PrivacySettings::description(qint64 anonymizeCredits) {
    return QStringLiteral(
               "Names, emails, phone numbers and similar details are swapped for aliases before your "
               "message reaches a model, and swapped back in the answer. Images and PDFs are sent as "
               "they are. +") +
           QString::number(anonymizeCredits) + QStringLiteral(" credits per message.");
}

PrivacySettings::PrivacySettings(AppModel* model, QWidget* parent)
    : SettingsPage(parent)
    , m_model(model) {
    SettingsStore* store = model->settings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    auto* anonymize = new FormSection(QString(), this);
    auto* row = new QWidget(anonymize);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    m_switch = new QCheckBox(QStringLiteral("Anonymize what models see"), row);
    m_switch->setFont(sheets::pixelFont(13));
    sheets::tint(m_switch, sheets::TextInk::Fg);
    rowLayout->addWidget(m_switch);
    // Starts empty; render() fills in the text at the end of the constructor, since it depends on
    // the store's credits.
    m_description = sheets::wrapping(QString(), 11.5, row);
    sheets::tint(m_description, sheets::TextInk::Muted);
    rowLayout->addWidget(m_description);
    anonymize->addRow(row);
    // Bound to the user's click alone: the store decides what the switch then shows.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        // The model is held by a QPointer, which turns null if the model is destroyed before this
        // page.
        if (m_model)
            m_model->settings()->setAnonymize(on);
        // The box has already flipped itself by the time clicked arrives, so this brings it back
        // to the stored value if the store did not take the change.
        render();
    });
    // The status line and the explanation share one container, because the section is given a
    // single footer widget.
    auto* footer = new QWidget(anonymize);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(6);
    m_status = new SettingsStatus(store, footer);
    footerLayout->addWidget(m_status);
    footerLayout->addWidget(
        footerText(QStringLiteral("Your chats are encrypted when Tesmor stores them. Language "
                                  "models never keep or train on your messages, and they see a "
                                  "private ID instead of your account."),
                   footer));
    anonymize->setFooter(footer);
    column->addWidget(anonymize);

    auto* privateChats = new FormSection(QString(), this);
    // A plain label: it shows the shortcut and binds no key.
    QLabel* shortcut = sheets::label(QStringLiteral("Ctrl+Shift+N"), 13, privateChats);
    sheets::tint(shortcut, sheets::TextInk::Muted);
    privateChats->addRow(QStringLiteral("Private chats"), shortcut);
    privateChats->setFooter(
        footerText(QStringLiteral("A private chat isn’t saved on this computer or synced, and "
                                  "its files and results aren’t stored. It disappears when you "
                                  "leave it."),
                   privateChats));
    column->addWidget(privateChats);

    // The credits are part of the description, so a change of them has to render as well.
    for (auto signal : {&SettingsStore::settingsChanged, &SettingsStore::enabledChanged,
                        &SettingsStore::anonymizeCreditsChanged})
        connect(store, signal, this, &PrivacySettings::render);
    reloadOnAccountChange(this, model);
    render();
}

// Asks for the settings at each show event, after the base class has handled it.
void PrivacySettings::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    loadSettings(m_model);
}

void PrivacySettings::render() {
    if (!m_model)
        return;
    const SettingsStore* store = m_model->settings();
    // Lasts to the end of the method, so updating the switch from the store sends no signals of
    // its own.
    const QSignalBlocker blocker(m_switch);
    // Without settings the switch shows off and is disabled. With settings but a store that is not
    // enabled, it still shows the stored value but cannot be changed.
    m_switch->setChecked(store->settings() && store->settings()->anonymize);
    m_switch->setEnabled(store->settings() && store->enabled());
    m_description->setText(description(store->anonymizeCredits()));
    // The visible description is a separate label, so its text is repeated on the switch for
    // assistive technology. It must follow setText() to pick up the new credits.
    m_switch->setAccessibleDescription(m_description->text());
}

} // namespace tesmor
