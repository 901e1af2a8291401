#include "views/AccountFooter.h"

#include "app/AppModel.h"
#include "views/Preferences.h"

#include <QPointer>

namespace tesmor {

QString balanceText(const std::optional<Billing>& billing, const std::optional<Profile>& profile,
                    const QLocale& locale) {
    if (!billing)
        return profile ? profile->email.value_or(QString()) : QString();
    if (!billing->enabled)
        return QStringLiteral("Free on this deployment");
    if (!billing->balance)
        return QStringLiteral("Balance unavailable");
    QString text = locale.toString(*billing->balance) + QStringLiteral(" credits");
    if (*billing->balance < lowBalanceBelow)
        text += QStringLiteral(" · running low");
    return text;
}

bool lowBalance(const std::optional<Billing>& billing) {
    return billing && billing->enabled && billing->balance && *billing->balance < lowBalanceBelow;
}

QList<MenuEntry> accountMenu(AppModel* model, Preferences* preferences,
                             std::function<void()> presentSettings) {
    const QPointer<AppModel> app(model);
    const QPointer<Preferences> prefs(preferences);
    const auto sheet = [app](AppModel::Sheet which) {
        return [app, which] {
            if (app)
                app->setSheet(which);
        };
    };
    return {
        MenuEntry::action(QStringLiteral("Credits…"), sheet(AppModel::Sheet::Credits)),
        MenuEntry::action(QStringLiteral("API Keys…"), sheet(AppModel::Sheet::Keys)),
        MenuEntry::action(QStringLiteral("Where Requests Went…"), sheet(AppModel::Sheet::Routes)),
        MenuEntry::divider(),
        MenuEntry::action(QStringLiteral("Privacy and Models…"),
                          [prefs, presentSettings] {
                              // The window opens on the tab named here.
                              if (prefs)
                                  prefs->setSettingsTab(QStringLiteral("privacy"));
                              if (presentSettings)
                                  presentSettings();
                          }),
        MenuEntry::action(QStringLiteral("Settings…"),
                          [presentSettings] {
                              if (presentSettings)
                                  presentSettings();
                          }),
        MenuEntry::action(QStringLiteral("Sign Out"),
                          [app] {
                              if (app)
                                  app->signOut();
                          }),
    };
}

} // namespace tesmor
