#include "support/Text.h"

namespace tesmor {

namespace {

bool isLetterMarkOrNumber(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<QString> percentEncodeOutsideLettersMarksNumbers(const QString& text, QStringView alsoKeep) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        QString one(c);
        char32_t scalar = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, text.at(i + 1));
            one.append(text.at(++i));
        } else if (c.isSurrogate()) {
            return std::nullopt;
        }
        // Built from the code units, not QString::fromUcs4, which drops a U+FEFF as a byte-order
        // mark and would make "\uFEFFa" and "a" the same name.
        if (isLetterMarkOrNumber(scalar) || (!c.isSurrogate() && alsoKeep.contains(c))) {
            out += one;
            continue;
        }
        for (const char byte : one.toUtf8())
            out += QLatin1Char('%') +
                   QString::number(uchar(byte), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return out;
}

namespace {

bool isSpaceOrTab(char32_t scalar) {
    return scalar == U'\t' || QChar::category(scalar) == QChar::Separator_Space;
}

} // namespace

QString trimSpacesAndTabs(QStringView text) {
    // Every Zs character and the tab lie in the Basic Multilingual Plane, so stepping by code
    // unit never splits a character that would have to go.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1).unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

} // namespace tesmor
