/*
 * Converts the colour-scheme choice to its stored text and back; reading compares the text with
 * rawValue() of each listed case, so the spellings are written in one place.
 */
#include "views/Appearance.h"

namespace tesmor {

QString rawValue(Appearance appearance) {
    switch (appearance) {
    case Appearance::Light:
        return QStringLiteral("light");
    case Appearance::Dark:
        return QStringLiteral("dark");
    case Appearance::System:
        break;
    }
    return QStringLiteral("system");
}

std::optional<Appearance> appearanceFrom(const QString& raw) {
    for (Appearance a : allAppearances())
        if (rawValue(a) == raw)
            return a;
    return std::nullopt;
}

QList<Appearance> allAppearances() {
    return {Appearance::System, Appearance::Light, Appearance::Dark};
}

} // namespace tesmor
