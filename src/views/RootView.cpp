/*
 * Switches the window between a loading page, a split view and a sign-in page, according to what
 * Auth reports. Auth's loading and signed-in signals lead to choose(), which works out the page
 * afresh; its profile signal leads to subjectChanged(), which clears open sheets and prompts and
 * then aligns the model's stores. The setters for the panes go through replace(), which swaps a
 * widget within the splitter or the stack and keeps its position. The toast and the modals are
 * children of this view but are not added as pages.
 */
#include "views/RootView.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "views/Ink.h"
#include "views/Marks.h"
#include "views/ToastView.h"

#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// Stands in for a pane whose view has not been built yet: its name, quietly, in the middle.
class Placeholder : public QWidget {
public:
    explicit Placeholder(const QString& name) {
        // One string serves as object name, accessible name and painted text, so renaming the
        // object also changes what paintEvent() shows.
        setObjectName(name);
        setAccessibleName(name);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Window);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Ink::subtle());
        p.drawText(rect(), Qt::AlignCenter, objectName());
    }
};

QWidget* placeholder(const QString& name) {
    return new Placeholder(name);
}

// The split view's divider: one line of the line ink.
class Divider : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Ink::line()); }
};

// QSplitter makes its handles through the virtual createHandle(), so a subclass is needed to
// supply a custom divider.
class Split : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new Divider(orientation(), this); }
};

QWidget* signInPlaceholder() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("sign-in"));
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    // This stretch and the equal one at the end keep the mark and the headline vertically centred.
    column->addStretch(1);
    column->addWidget(new TesmorMark(56), 0, Qt::AlignHCenter);
    column->addSpacing(26);
    auto* headline = new QLabel(QStringLiteral("Every model. One chat."));
    headline->setTextFormat(Qt::PlainText);
    QFont f = headline->font();
    f.setPixelSize(30);
    f.setWeight(QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    headline->setFont(f);
    column->addWidget(headline, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return w;
}

} // namespace

RootView::RootView(AppModel* model, QWidget* parent)
    : QStackedWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("root"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window); // the page ink

    m_loading = new QWidget;
    m_loading->setObjectName(QStringLiteral("loading"));
    addWidget(m_loading);

    m_split = new Split(Qt::Horizontal);
    m_split->setObjectName(QStringLiteral("split"));
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    m_sidebar = placeholder(QStringLiteral("sidebar"));
    m_detail = placeholder(QStringLiteral("detail"));
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    m_sidebar->setMinimumWidth(sidebarMinWidth);
    m_sidebar->setMaximumWidth(sidebarMaxWidth);
    // With stretch 0 against 1 the detail pane takes up the change when the window is resized, and
    // the sidebar keeps its width.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({sidebarIdealWidth, 10000});
    addWidget(m_split);

    m_signIn = signInPlaceholder();
    addWidget(m_signIn);

    m_toast = new ToastView(model, this);
    m_modals = new WindowModals(model, this);

    // Without a model nothing is connected and choose() leaves the loading page up.
    if (m_model) {
        connect(m_model->auth(), &Auth::isLoadingChanged, this, &RootView::choose);
        connect(m_model->auth(), &Auth::isSignedInChanged, this, &RootView::choose);
        // The subject as this view first sees it: the model aligned itself with it when it was
        // made, so only later changes count.
        if (const auto& profile = m_model->auth()->profile())
            m_subject = profile->sub;
        connect(m_model->auth(), &Auth::profileChanged, this, &RootView::subjectChanged);
    }
    // Changing the page can place the new page above its siblings, so the toast is raised again
    // after each change.
    connect(this, &QStackedWidget::currentChanged, this, [this] {
        if (m_toast)
            m_toast->raise();
    });
    // Sets the first page from the present state; the connections above only report later changes.
    choose();
}

RootView::Content RootView::content() const {
    if (currentWidget() == m_split)
        return Content::Split;
    if (currentWidget() == m_signIn)
        return Content::SignIn;
    return Content::Loading;
}

void RootView::choose() {
    QWidget* next = m_loading;
    // Loading wins over the signed-in flag, so neither the split view nor the sign-in page appears
    // before Auth has settled.
    if (m_model && !m_model->auth()->isLoading())
        next = m_model->auth()->isSignedIn() ? static_cast<QWidget*>(m_split) : m_signIn;
    setCurrentWidget(next);
}

void RootView::subjectChanged() {
    // Stays empty when there is no profile, so signing in and signing out both count as a change
    // of subject.
    std::optional<QString> subject;
    if (const auto& profile = m_model->auth()->profile())
        subject = profile->sub;
    // A profile update that keeps the same subject ends here and leaves open sheets alone.
    if (subject == m_subject)
        return;
    // Stored before the model is touched, so a nested call for the same subject returns at the
    // check above.
    m_subject = subject;
    // A sheet or alert of the previous account (its keys, its chat) must not stay on screen
    // under the next one.
    m_model->setSheet(std::nullopt);
    m_model->setRenaming(std::nullopt);
    m_model->setConfirmingDelete(std::nullopt);
    if (m_model->folderPrompt())
        m_model->setFolderPrompt(std::nullopt);
    m_model->setConfirmingFolderDelete(std::nullopt);
    // A profile that arrives after start, a refresh refused in the background, a sign-in or
    // sign-out from anywhere: the stores follow here.
    m_model->syncAccount();
}

bool RootView::isSidebarVisible() const {
    // Reads the sidebar's own hidden flag. isVisible() would also be false whenever another page
    // of the stack is showing.
    return !m_sidebar->isHidden();
}

void RootView::setSidebarVisible(bool visible) {
    m_sidebar->setVisible(visible);
}

// Works for both kinds of pane: a widget found in the splitter is replaced there, and any other is
// taken to be a page of the stack. The slot is a reference to the member, so the accessors return
// the new widget at once. `next` must be a widget other than the one in the slot, because the old
// one is deleted at the end.
void RootView::replace(QWidget*& slot, QWidget* next) {
    QWidget* old = slot;
    slot = next;
    if (const int index = m_split->indexOf(old); index >= 0) {
        m_split->replaceWidget(index, next);
    } else {
        const int at = indexOf(old);
        const bool current = currentWidget() == old;
        insertWidget(at, next);
        // The new page becomes current before the old one is removed; otherwise the stack would
        // pick another page by itself.
        if (current)
            setCurrentWidget(next);
        removeWidget(old);
    }
    // Deletion waits for the event loop, so a call that came from inside the old pane can still
    // return through it.
    old->deleteLater();
}

void RootView::setSidebar(QWidget* sidebar) {
    // Read before the swap, since afterwards m_sidebar is the new widget, which knows nothing of
    // the user's choice.
    const bool hidden = m_sidebar->isHidden();
    replace(m_sidebar, sidebar);
    // The width limits belong to the widget and not to the splitter, so the new sidebar needs them
    // again.
    m_sidebar->setMinimumWidth(sidebarMinWidth);
    m_sidebar->setMaximumWidth(sidebarMaxWidth);
    m_sidebar->setHidden(hidden);
    // Starts again from the ideal width; a width the user dragged earlier is not carried over.
    m_split->setSizes({sidebarIdealWidth, 10000});
}

void RootView::setDetail(QWidget* detail) {
    replace(m_detail, detail);
}

void RootView::setSignIn(QWidget* signIn) {
    replace(m_signIn, signIn);
}

} // namespace tesmor
