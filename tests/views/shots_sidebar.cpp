// The sidebar's states: date sections, folders (one closed) with their counts, a chat whose
// answer runs, a search that finds nothing, a drag over a folder, the "Move to Folder" menu
// and the footer with a balance running low.

#include "ScreenshotStates.h"

#include "devservice/AccountModule.h"
#include "store/FolderStore.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/SidebarModel.h"
#include "views/SidebarView.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

using namespace tesmor;

namespace {

// The cast gives null if the root's sidebar is of another class, so callers rely on the main
// window holding a SidebarView.
SidebarView* sidebarOf(shots::Scene& scene) {
    return qobject_cast<SidebarView*>(scene.window()->root()->sidebar());
}

// Signed in, nothing typed, nothing dragged, no answer running, the first chat selected; with
// or without the folders.
SidebarView* prepare(shots::Scene& scene, bool withFolders) {
    scene.signedIn();
    AppModel* model = scene.model();
    SidebarView* sidebar = sidebarOf(scene);
    sidebar->searchField()->clear();
    sidebar->sidebarModel()->setDropTarget(std::nullopt);
    // keys() gives a list of its own, so removing runs inside the loop does not disturb the walk.
    for (const QString& id : model->runs().keys())
        model->removeRun(id);
    FolderStore* folders = model->folders();
    // A copy of the list: deleting folders changes the document, while this loop goes on over the
    // folders as they were.
    const QList<Folder> existing = folders->document().folders;
    if (!withFolders) {
        for (const Folder& f : existing)
            folders->deleteFolder(f.id);
    } else if (existing.isEmpty()) {
        // The folders are made when there are none yet, so a later state finds the same three
        // instead of doubling them. Travel and Cooking get one chat each and the third stays
        // empty, which gives the picture different counts.
        const auto travel = folders->create(QStringLiteral("Travel"));
        const auto cooking = folders->create(QStringLiteral("Cooking"));
        folders->create(QStringLiteral("Ideas for later"));
        folders->assign({QStringLiteral("chatwelcome1")}, travel);
        folders->assign({QStringLiteral("chatrecipes1")}, cooking);
        sidebar->sidebarModel()->setOpen(*cooking, false);
    }
    model->setSelection(QStringLiteral("chatwelcome1"));
    scene.settle(80);
    return sidebar;
}

// The first folder of that name wins. Without one the result is nullopt, which setDropTarget()
// takes as no target at all.
std::optional<QString> folderNamed(AppModel* model, const QString& name) {
    for (const Folder& f : model->folders()->document().folders)
        if (f.name == name)
            return f.id;
    return std::nullopt;
}

// Two open menus side by side, drawn afresh for each tone.
class MenuBoard : public QWidget {
public:
    // The board takes over both menus and deletes them in its destructor; callers must not free
    // them.
    MenuBoard(QMenu* menu, QMenu* submenu)
        : m_menu(menu)
        , m_submenu(submenu) {
        setAttribute(Qt::WA_DeleteOnClose);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Window);
        // Margins of 40, a gap of 12, and the submenu hung 60 lower than the menu. A menu of 200 x
        // 300 beside a submenu of 150 x 280 gives a width of 40 + 200 + 12 + 150 + 40 = 442 and a
        // height of 40 + max(300, 340) + 40 = 420.
        resize(40 + menu->sizeHint().width() + 12 + submenu->sizeHint().width() + 40,
               40 + std::max(menu->sizeHint().height(), submenu->sizeHint().height() + 60) + 40);
    }
    ~MenuBoard() override {
        // A QPointer turns null when its menu is destroyed elsewhere, and deleting null does
        // nothing, so neither menu is freed twice.
        delete m_submenu.data();
        delete m_menu.data();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The board never shows the menus themselves, so each gets its full size here before it is
        // grabbed.
        m_menu->resize(m_menu->sizeHint());
        m_submenu->resize(m_submenu->sizeHint());
        const QPixmap left = m_menu->grab();
        p.drawPixmap(40, 40, left);
        // The pixmap's width is in device pixels and the painter works in logical ones. At a ratio
        // of 2, a grab 400 wide counts as 200, and the submenu starts at 40 + 200 + 12 = 252.
        p.drawPixmap(40 + int(left.width() / left.devicePixelRatio()) + 12, 100, m_submenu->grab());
    }

private:
    QPointer<QMenu> m_menu;
    QPointer<QMenu> m_submenu;
};

QWidget* dates(shots::Scene& scene) {
    prepare(scene, false);
    return scene.window();
}

QWidget* foldersState(shots::Scene& scene) {
    prepare(scene, true);
    return scene.window();
}

QWidget* busy(shots::Scene& scene) {
    prepare(scene, true);
    // The run belongs to a chat other than the selected one. It stays registered until the next
    // prepare() removes it.
    scene.model()->addRun(QStringLiteral("chatcode0001"), CancellationToken());
    scene.clock().advance(std::chrono::milliseconds(150));
    scene.settle(80);
    return scene.window();
}

QWidget* noMatches(shots::Scene& scene) {
    SidebarView* sidebar = prepare(scene, true);
    sidebar->searchField()->setText(QStringLiteral("zebra "));
    scene.settle(80);
    return scene.window();
}

QWidget* dropTarget(shots::Scene& scene) {
    SidebarView* sidebar = prepare(scene, true);
    sidebar->sidebarModel()->setDropTarget(folderNamed(scene.model(), QStringLiteral("Travel")));
    scene.settle(80);
    return scene.window();
}

QWidget* moveToFolder(shots::Scene& scene) {
    SidebarView* sidebar = prepare(scene, true);
    SidebarModel* rows = sidebar->sidebarModel();
    QMenu* menu =
        sidebar->list()->menuFor(rows->rowOf(SidebarModel::RowKind::Chat, QStringLiteral("chatwelcome1")));
    if (!menu)
        return nullptr;
    QMenu* submenu = nullptr;
    for (QAction* action : menu->actions())
        if (action->menu())
            submenu = action->menu();
    if (!submenu)
        return nullptr;
    // Cut loose from its parent, the submenu is a top-level widget that the board can size, grab
    // and delete by itself.
    submenu->setParent(nullptr, Qt::Popup);
    auto* board = new MenuBoard(menu, submenu);
    board->show();
    scene.settle(80);
    return board;
}

QWidget* footerLow(shots::Scene& scene) {
    prepare(scene, true);
    // This changes the account in the test service; the model learns of it through the refresh
    // below.
    scene.fixture().service.module<AccountModule>()->account(QStringLiteral("sam")).balance = 150;
    scene.model()->refreshBalance(true);
    QElapsedTimer t;
    t.start();
    // Waits for the new figure itself, since an older balance may already be loaded. After three
    // seconds the window is returned as it stands.
    while (t.elapsed() < 3000 && !(scene.model()->billing() && scene.model()->billing()->balance == 150))
        scene.settle(20);
    return scene.window();
}

} // namespace

SCREENSHOT_STATE("sidebar-dates", dates);
SCREENSHOT_STATE("sidebar-folders", foldersState);
SCREENSHOT_STATE("sidebar-busy", busy);
SCREENSHOT_STATE("sidebar-no-matches", noMatches);
SCREENSHOT_STATE("sidebar-drop-target", dropTarget);
SCREENSHOT_STATE("sidebar-move-to-folder", moveToFolder);
SCREENSHOT_STATE("sidebar-footer-low", footerLow);
