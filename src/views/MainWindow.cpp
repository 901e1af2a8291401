#include "views/MainWindow.h"

#include "app/AppModel.h"
#include "views/DetailView.h"
#include "views/Preferences.h"
#include "views/RootView.h"
#include "views/SettingsView.h"
#include "views/SheetFrame.h"
#include "views/SidebarView.h"
#include "views/SignInView.h"
#include "views/TesmorCommands.h"
#include "views/Theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace tesmor {

MainWindow::MainWindow(AppModel* model, Theme* theme, Preferences* preferences, QWidget* parent)
    : QMainWindow(parent)
    , m_model(model)
    , m_theme(theme)
    , m_preferences(preferences) {
    setWindowTitle(QStringLiteral("Tesmor"));
    setObjectName(QStringLiteral("main"));
    m_root = new RootView(model, this);
    m_root->setMinimumSize(minimumContentSize);
    m_root->setSidebar(new SidebarView(model, preferences, [this] { openSettings(); }));
    m_root->setDetail(new DetailView(model));
    m_root->setSignIn(new SignInView(model));
    setCentralWidget(m_root);
    m_root->modals()->setSheetFactory(&SheetFrame::make);
    m_commands = new TesmorCommands(model, this);
    setMenuBar(m_commands);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::applicationStateChanged);
    // A quit that does not come through the window (a signal, the session ending) still keeps
    // the frame.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::saveFrame);
    restoreFrame();
}

MainWindow::~MainWindow() = default;

void MainWindow::restoreFrame() {
    if (m_preferences && restoreGeometry(m_preferences->windowGeometry()))
        return;
    // The default is the content's size; the menu bar, when there is one, comes on top.
    QSize size = defaultContentSize;
    if (QWidget* menu = menuWidget())
        size.rheight() += menu->sizeHint().height();
    resize(size);
}

void MainWindow::applicationStateChanged(Qt::ApplicationState state) {
    if (m_model)
        m_model->setActive(state == Qt::ApplicationActive);
}

void MainWindow::saveFrame() {
    if (m_preferences)
        m_preferences->setWindowGeometry(saveGeometry());
}

void MainWindow::bringForward() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::openSettings() {
    emit settingsRequested();
    if (!m_model)
        return;
    if (!m_settings)
        m_settings = std::make_unique<SettingsView>(m_model, m_preferences);
    m_settings->present();
}

void MainWindow::setSheetFactory(std::function<QDialog*(AppModel::Sheet, AppModel*, QWidget*)> factory) {
    m_root->modals()->setSheetFactory(std::move(factory));
}

void MainWindow::afterFirstFrame(std::function<void()> work) {
    if (m_painted)
        work();
    else
        m_afterFirstFrame.append(std::move(work));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !m_paintSeen) {
        m_paintSeen = true;
        QTimer::singleShot(0, this, &MainWindow::notePainted);
    }
    return handled;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && !m_painted)
        QTimer::singleShot(0, this, &MainWindow::notePainted);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::notePainted() {
    // A frame is on screen once the window has painted (the repaint has returned to the event
    // loop by now) and the desktop shows the window: either can come first.
    if (m_painted || !m_paintSeen || !windowHandle() || !windowHandle()->isExposed())
        return;
    m_painted = true;
    windowHandle()->removeEventFilter(this);
    emit firstFramePainted();
    for (const auto& work : std::exchange(m_afterFirstFrame, {}))
        work();
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!m_painted && windowHandle())
        windowHandle()->installEventFilter(this);
    // The stored appearance is restored every time the window is shown.
    if (m_theme && !event->spontaneous())
        m_theme->apply();
    QMainWindow::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    event->accept();
    emit closing();
    QCoreApplication::quit();
}

} // namespace tesmor
