/*
 * Passes an attention request to QApplication::alert, doing nothing without a widgets application.
 */
#include "views/WindowAttention.h"

#include <QApplication>

namespace tesmor {

void WindowAttention::request() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QApplication::alert(m_window.data());
}

} // namespace tesmor
