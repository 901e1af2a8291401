#include "views/Style.h"

#include "views/Ink.h"
#include "views/Symbols.h"

#include <QStyleFactory>
#include <QStyleOption>
#include <memory>

namespace tesmor {

Style::Style()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon Style::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    switch (icon) {
    case SP_LineEditClearButton:
        return Symbols::icon(QStringLiteral("xmark.circle.fill"), Ink::Muted);
    case SP_ToolBarHorizontalExtensionButton:
        return Symbols::icon(QStringLiteral("chevron.right"), Ink::Muted);
    case SP_ToolBarVerticalExtensionButton:
        return Symbols::icon(QStringLiteral("chevron.down"), Ink::Muted);
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    if (Ink::tone() != Tone::Dark) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    switch (element) {
    case PE_FrameLineEdit:
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
    case PE_PanelButtonCommand: {
        // Fusion's outline is the option's window colour darkened by 140 %; these elements use
        // the window colour for nothing else, so a window colour 140 % lighter than the line
        // ink makes their outline the line ink.
        std::unique_ptr<QStyleOption> copy;
        if (auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option))
            copy = std::make_unique<QStyleOptionFrame>(*frame);
        else if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            copy = std::make_unique<QStyleOptionButton>(*button);
        else
            copy = std::make_unique<QStyleOption>(*option);
        copy->palette.setColor(QPalette::Window, Ink::line().lighter(140));
        QProxyStyle::drawPrimitive(element, copy.get(), painter, widget);
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

} // namespace tesmor
