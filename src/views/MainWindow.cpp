#include "views/MainWindow.h"

#include "app/AppModel.h"
#include "views/DetailView.h"
#include "views/Preferences.h"
#include "views/RootView.h"
#include "views/SidebarView.h"
#include "views/SignInView.h"
#include "views/Theme.h"

#include <QCloseEvent>
#include <QGuiApplication>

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
    m_root->setSidebar(new SidebarView(model, preferences, [this] { emit settingsRequested(); }));
    m_root->setDetail(new DetailView(model));
    m_root->setSignIn(new SignInView(model));
    setCentralWidget(m_root);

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

void MainWindow::showEvent(QShowEvent* event) {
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
