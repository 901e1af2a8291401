#pragma once

#include "views/Ink.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStringList>

namespace tesmor {

// The symbols the views draw, by the names the views use ("folder.fill", "eye.slash"), each an
// SVG icon embedded at build time and tinted with the colour it is drawn in. The table of names
// lives in one file beside this one.
namespace Symbols {

enum class Style { Outline, Filled, Knockout };

struct Entry {
    QString name;
    QString file; // the embedded icon's resource path
    Style style = Style::Outline;
};

// Every symbol, in the order of the table.
const QList<Entry>& entries();
bool has(const QString& name);

// The symbol `name` in `color`, `px` logical pixels square, for a device pixel ratio of `dpr`.
// `weight` is the line width in the icon's 24-unit grid (2 as drawn). A null image for an
// unknown name.
QImage image(const QString& name, int px, const QColor& color, qreal dpr = 1.0, qreal weight = 2.0);
QPixmap pixmap(const QString& name, int px, const QColor& color, qreal dpr = 1.0, qreal weight = 2.0);

// An icon for buttons and menus that tints itself when drawn: `color` normally, Ink.subtle when
// disabled and the palette's highlighted text when selected, so it follows the theme. A null
// icon for an unknown name.
QIcon icon(const QString& name, InkColor color = Ink::Fg, qreal weight = 2.0);

} // namespace Symbols

} // namespace tesmor
