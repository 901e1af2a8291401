#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace tesmor {

// Keeps the letters, marks and numbers of every script (and the characters of `alsoKeep`) and
// writes every other character as "%" and two upper-case hex digits per UTF-8 byte. Nothing
// when the text holds an unpaired surrogate, which has no UTF-8 form. Query values and account
// file names are both made this way.
std::optional<QString> percentEncodeOutsideLettersMarksNumbers(const QString& text,
                                                               QStringView alsoKeep = {});

// `text` without the space separators (Unicode category Zs) and tabs at either end. Line breaks
// and other white space stay, unlike QString::trimmed(): a search or a key name that ends in a
// line break keeps it.
QString trimSpacesAndTabs(QStringView text);

} // namespace tesmor
