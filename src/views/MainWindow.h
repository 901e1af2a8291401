#pragma once

#include "app/AppModel.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

namespace tesmor {

class Preferences;
class RootView;
class SettingsView;
class TesmorCommands;
class Theme;

// The one main window, "Tesmor". Its content is the root view, never smaller than 720 × 520;
// its menu bar is the application's commands. It opens at 1100 × 760 until a frame was saved,
// and saves its frame when it closes and at quit. Each time it is shown it restores the stored
// appearance; while it exists, the application's activation reaches the model. Closing it quits
// the application (the quit writes the stores out).
//
// The settings window, one for the program, is made the first time a control asks for it (so it
// costs the start nothing) and presented again on every later request. The sheets come from a
// factory, and work can wait for the first frame on screen (the transcript's web view, which
// takes long to start, is built there so that it never delays that frame).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel* model, Theme* theme, Preferences* preferences, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr QSize minimumContentSize{720, 520};
    static constexpr QSize defaultContentSize{1100, 760};

    RootView* root() const { return m_root; }
    AppModel* model() const { return m_model; }
    TesmorCommands* commands() const { return m_commands; }
    Preferences* preferences() const { return m_preferences; }
    void saveFrame();

    // Shows the window if it is hidden or minimised and brings it to the front.
    void bringForward();

    // Presents the settings window on its stored tab, as the menu and the sidebar ask
    // (settingsRequested() tells of it).
    void openSettings();
    // The settings window once it was first asked for; none before.
    SettingsView* settingsWindow() const { return m_settings.get(); }

    // Makes the sheets the model asks for; until one is set, stand-ins naming the sheet.
    void setSheetFactory(std::function<QDialog*(AppModel::Sheet, AppModel*, QWidget*)> factory);

    // Runs `work` once the window has painted its first frame (at once when it already has).
    void afterFirstFrame(std::function<void()> work);
    bool hasPainted() const { return m_painted; }
    // Becoming active, while this window exists, refreshes the balance and asks both syncs for
    // a pass; the periodic chat pull runs only while the application is active.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    // The window was closed; the application quits next.
    void closing();
    // The first frame is on screen.
    void firstFramePainted();
    // A control of the window asked for the settings window, which is presented next.
    void settingsRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void restoreFrame();
    void notePainted();

    QPointer<AppModel> m_model;
    QPointer<Theme> m_theme;
    QPointer<Preferences> m_preferences;
    RootView* m_root = nullptr;
    TesmorCommands* m_commands = nullptr;
    std::unique_ptr<SettingsView> m_settings;
    QList<std::function<void()>> m_afterFirstFrame;
    bool m_painted = false;
    bool m_paintSeen = false;
};

} // namespace tesmor
