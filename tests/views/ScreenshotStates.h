#pragma once

// The named states the screenshot program renders. Each view adds its own in a file
// tests/views/shots_<view>.cpp with one small function per state:
//
//     SCREENSHOT_STATE("toast", [](shots::Scene& scene) -> QWidget* {
//         scene.signedIn();
//         scene.model()->show("Copied");
//         scene.settle(600);
//         return scene.window();
//     });
//
// The function brings the program into the state and returns the widget to save: the main
// window, a dialog, or a board of its own (made with Scene::board(), deleted afterwards). It is
// saved as DIR/<name>-light.png and DIR/<name>-dark.png.

#include "ViewFixture.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace tesmor {
class MainWindow;
}

namespace shots {

class Scene {
public:
    Scene(viewtest::ViewFixture& fixture, tesmor::MainWindow* window)
        : m_fixture(fixture)
        , m_window(window) {}

    viewtest::ViewFixture& fixture() { return m_fixture; }
    tesmor::AppModel* model() { return m_fixture.model.get(); }
    tesmor::MainWindow* window() { return m_window; }
    tesmor::ManualClock& clock() { return m_fixture.clock; }

    // The account the program was seeded with is signed in, or nobody is.
    void signedIn();
    void signedOut();

    // Between states: a toast left by the previous one is let go.
    void reset();

    // Lets events run (animations, repaints) for `ms` of real time.
    void settle(int ms = 50);

    // A top-level widget on the page ink, shown at `size`, for pieces shown on their own; the
    // program deletes it after saving.
    QWidget* board(QSize size);

private:
    viewtest::ViewFixture& m_fixture;
    tesmor::MainWindow* m_window;
};

using SetUp = std::function<QWidget*(Scene&)>;

struct State {
    QString name;
    SetUp setUp;
};

// Adds a state; returns its number so it can initialise a static.
int add(const QString& name, SetUp setUp);
const QList<State>& all();

} // namespace shots

#define SCREENSHOT_CONCAT_(a, b) a##b
#define SCREENSHOT_CONCAT(a, b) SCREENSHOT_CONCAT_(a, b)
#define SCREENSHOT_STATE(NAME, ...)                                                                          \
    static const int SCREENSHOT_CONCAT(screenshotState, __LINE__) =                                          \
        shots::add(QStringLiteral(NAME), __VA_ARGS__)
