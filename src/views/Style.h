#pragma once

#include <QProxyStyle>

namespace tesmor {

// Fusion, with the frames of fields, check boxes, radio buttons and push buttons drawn in the
// line ink when the tone is dark. Fusion darkens the window colour for its outlines, which on
// the dark page is all but black and leaves those controls without a visible edge; on the light
// page Fusion's own outline is kept. A field's clear button and a toolbar's overflow button are
// our own symbols in the muted ink: Fusion looks each icon up in the desktop's icon themes and
// loads a picture, which cost the sidebar's search field and the detail pane's toolbar a good
// part of the window's start.
class Style : public QProxyStyle {
    Q_OBJECT
public:
    Style();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace tesmor
