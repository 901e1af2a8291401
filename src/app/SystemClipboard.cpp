#include "app/FilePlatform.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tesmor {

void SystemClipboard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Whatever was there goes, other formats too, before the text takes its place.
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace tesmor
