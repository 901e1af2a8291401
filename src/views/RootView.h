#pragma once

#include "app/AppModel.h"
#include "views/WindowModals.h"

#include <QPointer>
#include <QStackedWidget>

class QSplitter;

namespace tesmor {

class ToastView;

// The main window's content on the page ink: nothing while the sign-in model is still loading,
// the split view of sidebar and detail pane when someone is signed in, the sign-in pane
// otherwise; the model's toast over all of them. The panes are placeholders until their
// views are set. It presents the window's sheets and alerts as the model asks for them, and
// follows the signed-in subject: each time it changes, whatever sheet or alert is open closes
// (it belongs to the previous account) and the model is aligned with the new one.
class RootView : public QStackedWidget {
    Q_OBJECT
public:
    explicit RootView(AppModel* model, QWidget* parent = nullptr);

    enum class Content { Loading, Split, SignIn };
    Content content() const;

    static constexpr int sidebarMinWidth = 220;
    static constexpr int sidebarIdealWidth = 260;
    static constexpr int sidebarMaxWidth = 360;

    // The split view's columns: the sidebar shown or hidden, kept as the user left it while
    // this view lives.
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);

    // Put a pane in place of its placeholder. The view takes ownership; the widget it replaces
    // is deleted.
    void setSidebar(QWidget* sidebar);
    void setDetail(QWidget* detail);
    void setSignIn(QWidget* signIn);

    QSplitter* splitter() const { return m_split; }
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* detail() const { return m_detail; }
    QWidget* signIn() const { return m_signIn; }
    ToastView* toast() const { return m_toast; }
    WindowModals* modals() const { return m_modals; }

private:
    void choose();
    void subjectChanged();
    void replace(QWidget*& slot, QWidget* next);

    QPointer<AppModel> m_model;
    QWidget* m_loading = nullptr;
    QSplitter* m_split = nullptr;
    QWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_signIn = nullptr;
    ToastView* m_toast = nullptr;
    WindowModals* m_modals = nullptr;
    std::optional<QString> m_subject;
};

} // namespace tesmor
