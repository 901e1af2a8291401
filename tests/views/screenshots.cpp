// Renders the application's named states into PNG files, light and dark, for people to look at:
// the development service runs in-process, the browser is a stand-in, the account has seeded
// chats and time stands still unless a state moves it. Run under Xvfb by scripts/screenshots.
//
//     tesmor-screenshots DIR [NAME...]    (only the states whose names contain one of NAME)

#include "ScreenshotStates.h"
#include "WebTestSupport.h"

#include "views/Ink.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/Style.h"
#include "views/ToastView.h"
#include "views/TranscriptBridge.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <cstdio>

using namespace tesmor;

namespace shots {

namespace {
const QString account = QStringLiteral("sam");
const QString accountName = QStringLiteral("Sam Rivera");
} // namespace

int add(const QString& name, SetUp setUp) {
    auto& list = const_cast<QList<State>&>(all());
    list.append(State{name, std::move(setUp)});
    return int(list.size());
}

const QList<State>& all() {
    static QList<State> states;
    return states;
}

void Scene::signedIn() {
    if (!model()->auth()->isSignedIn())
        m_fixture.signIn(account, accountName);
}

void Scene::signedOut() {
    if (model()->auth()->isSignedIn())
        model()->signOut();
}

void Scene::reset() {
    // The sidebar is shown again where a state hid it.
    if (!m_window->root()->isSidebarVisible())
        m_window->root()->setSidebarVisible(true);
    if (model()->toast()) {
        m_fixture.clock.advance(AppModel::toastDuration);
        settle(ToastView::animationMs + 100);
    }
}

void Scene::settle(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    } while (t.elapsed() < ms);
}

QWidget* Scene::board(QSize size) {
    auto* w = new QWidget;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAutoFillBackground(true);
    w->setBackgroundRole(QPalette::Window);
    w->resize(size);
    return w;
}

} // namespace shots

namespace {

// An image of one colour is a view that drew nothing.
bool drewSomething(const QImage& image) {
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// A transcript on screen takes the tone a moment after the window: the theme reaches the page
// as a script call, and the page paints on its next frame.
void waitForPage(shots::Scene& scene, const QString& tone) {
    TranscriptBridge* bridge = scene.fixture().transcript.get();
    if (!bridge || !bridge->hasWebView() || !bridge->webView()->isVisible() || !bridge->isReady())
        return;
    QWebEnginePage* page = bridge->webView()->page();
    const QString check = QStringLiteral("document.documentElement.dataset.theme === '%1'").arg(tone);
    for (int i = 0; i < 100 && !webtest::js(page, check).toBool(); ++i)
        scene.settle(30);
    scene.settle(200);
}

bool wanted(const QString& name, const QStringList& filters) {
    if (filters.isEmpty())
        return true;
    for (const QString& f : filters)
        if (name.contains(f))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The transcript's scheme and the web engine's settings, before the application exists.
    webtest::prepare();
    QApplication app(argc, argv);
    QApplication::setStyle(new Style);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: tesmor-screenshots DIR [NAME...]\n");
        return 2;
    }
    const QString out = args.takeFirst();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "tesmor-screenshots: cannot make %s\n", qPrintable(out));
        return 2;
    }

    viewtest::ViewFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "tesmor-screenshots: the development service did not start\n");
        return 1;
    }
    fixture.seedSession(shots::account, shots::accountName);
    fixture.seedChats(shots::account,
                      {fixture.chat("chatwelcome1", "Trip to Lisbon in May", 20 * 60 * 1000.0,
                                    {"Plan three days in Lisbon.", "Day one: Alfama and the castle."}),
                       fixture.chat("chatrecipes1", "Weeknight dinners", 26 * 3600 * 1000.0,
                                    {"Five quick dinners?", "Here are five ideas."}),
                       fixture.chat("chatcode0001", "Parse a CSV in C++", 5 * 86400 * 1000.0,
                                    {"How do I parse a CSV file?", "Read it line by line."}),
                       fixture.chat("chatbudget01", "R&D budget <draft>", 40 * 86400 * 1000.0,
                                    {"Summarise the budget.", "The budget has three parts."})});
    fixture.preferences->setAppearance(QStringLiteral("light"));
    fixture.withTranscript = true;
    fixture.makeModel();

    MainWindow window(fixture.model.get(), fixture.theme.get(), fixture.preferences.get());
    window.resize(MainWindow::defaultContentSize);
    window.show();
    shots::Scene scene(fixture, &window);
    scene.settle(200);

    int saved = 0, failed = 0;
    for (const shots::State& state : shots::all()) {
        if (!wanted(state.name, args))
            continue;
        scene.reset();
        QWidget* target = state.setUp(scene);
        if (!target) {
            std::fprintf(stderr, "FAILED %s: no widget to save\n", qPrintable(state.name));
            ++failed;
            continue;
        }
        for (const char* tone : {"light", "dark"}) {
            fixture.preferences->setAppearance(QString::fromLatin1(tone));
            scene.settle(60);
            waitForPage(scene, QString::fromLatin1(tone));
            const QImage image = target->grab().toImage();
            const QString file = QDir(out).filePath(state.name + "-" + tone + ".png");
            if (!drewSomething(image) || !image.save(file)) {
                std::fprintf(stderr, "FAILED %s (%s): nothing drawn or not saved\n", qPrintable(state.name),
                             tone);
                ++failed;
                continue;
            }
            std::printf("%s\n", qPrintable(file));
            ++saved;
        }
        if (target != &window)
            target->close(); // boards delete themselves on close
        fixture.preferences->setAppearance(QStringLiteral("light"));
    }
    std::printf("screenshots: %d saved, %d failed\n", saved, failed);
    return failed == 0 && saved > 0 ? 0 : 1;
}
