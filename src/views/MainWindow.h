#pragma once

#include "app/AppModel.h"

#include <QMainWindow>
#include <QPointer>

namespace tesmor {

class Preferences;
class RootView;
class Theme;

// The one main window, "Tesmor". Its content is the root view, never smaller than 720 × 520;
// it opens at 1100 × 760 until a frame was saved, and saves its frame when it closes and at
// quit. Each time it is shown it restores the stored appearance; while it exists, the
// application's activation reaches the model. Closing it quits the application (the quit
// writes the stores out).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel* model, Theme* theme, Preferences* preferences, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr QSize minimumContentSize{720, 520};
    static constexpr QSize defaultContentSize{1100, 760};

    RootView* root() const { return m_root; }
    AppModel* model() const { return m_model; }
    void saveFrame();
    // Becoming active, while this window exists, refreshes the balance and asks both syncs for
    // a pass; the periodic chat pull runs only while the application is active.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    // The window was closed; the application quits next.
    void closing();
    // A control of the window asked for the settings window.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void restoreFrame();

    QPointer<AppModel> m_model;
    QPointer<Theme> m_theme;
    QPointer<Preferences> m_preferences;
    RootView* m_root = nullptr;
};

} // namespace tesmor
