#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tesmor {

// The colour-scheme preference, stored under "appearance" as its raw value.
enum class Appearance { System, Light, Dark };

// "system", "light", "dark".
QString rawValue(Appearance appearance);
// Exactly the three raw values (case-sensitive); nothing for any other text.
std::optional<Appearance> appearanceFrom(const QString& raw);
// What a stored text asks for: its value, or System for anything unrecognised, so that an
// unknown text follows the desktop.
inline Appearance storedAppearance(const QString& raw) {
    return appearanceFrom(raw).value_or(Appearance::System);
}
// Every case, in the order the settings picker shows them.
QList<Appearance> allAppearances();

} // namespace tesmor
