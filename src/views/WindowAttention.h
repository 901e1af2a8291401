#pragma once

#include "app/AppPlatform.h"

#include <QPointer>
#include <QWidget>

namespace tesmor {

// The attention request of a desktop with widgets: QApplication::alert on the main window (the
// taskbar entry is marked until the window is next activated; on X11 the urgency hint). Without
// a window yet, every top-level window is asked; without widgets at all, nothing is.
class WindowAttention : public Attention {
public:
    void setWindow(QWidget* window) { m_window = window; }
    void request() override;

private:
    QPointer<QWidget> m_window;
};

} // namespace tesmor
