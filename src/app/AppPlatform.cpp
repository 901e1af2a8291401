/*
 * Hands links to the desktop through Qt; openUrl's result is dropped.
 */
#include "app/AppPlatform.h"

#include <QDesktopServices>

namespace tesmor {

void DesktopLinkOpener::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace tesmor
