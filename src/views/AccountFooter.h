#pragma once

#include "api/Records.h"
#include "auth/Profile.h"
#include "views/MenuEntry.h"

#include <QLocale>
#include <QWidget>
#include <functional>
#include <optional>

namespace tesmor {

class AppModel;
class Preferences;

// Balances below this are running low.
inline constexpr qint64 lowBalanceBelow = 200;

// The footer's second line: the email until the balance is known, then what billing says.
QString balanceText(const std::optional<Billing>& billing, const std::optional<Profile>& profile,
                    const QLocale& locale = QLocale());
// Whether the balance is shown as running low.
bool lowBalance(const std::optional<Billing>& billing);

// The account menu: the three sheets, the settings window (on the Privacy tab, or as last left)
// and signing out. `presentSettings` opens the settings window on the tab `preferences` names.
QList<MenuEntry> accountMenu(AppModel* model, Preferences* preferences,
                             std::function<void()> presentSettings);

} // namespace tesmor
