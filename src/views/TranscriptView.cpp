#include "views/TranscriptView.h"

#include "app/AppModel.h"
#include "store/ChatStore.h"
#include "views/MainWindow.h"
#include "views/Preferences.h"
#include "views/TranscriptBridge.h"
#include "views/TranscriptWebView.h"

#include <QVBoxLayout>

namespace tesmor {

TranscriptView::TranscriptView(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_bridge(TranscriptBridge::of(model))
    , m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (!m_model)
        return;
    connect(m_model, &AppModel::selectionChanged, this, &TranscriptView::refresh);
    connect(m_model, &AppModel::runsChanged, this, &TranscriptView::refresh);
    // Only the selected chat matters: an answer streaming into another chat costs nothing here.
    const auto ifSelected = [this](const QString& id) {
        if (m_model && m_model->selection() == id)
            refresh();
    };
    ChatStore* store = m_model->store();
    connect(store, &ChatStore::chatAdded, this, ifSelected);
    connect(store, &ChatStore::chatChanged, this, ifSelected);
    connect(store, &ChatStore::chatRemoved, this, ifSelected);
    connect(store, &ChatStore::chatsReset, this, &TranscriptView::refresh);
    connect(store, &ChatStore::privateChatChanged, this, &TranscriptView::refresh);
}

TranscriptView::~TranscriptView() {
    release();
}

TranscriptBridge* TranscriptView::bridge() const {
    return m_bridge;
}

void TranscriptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void TranscriptView::refresh() {
    if (!m_model || !m_bridge || !isVisible())
        return;
    // The web view starts the web engine, which takes long: in the main window it is built once
    // the window's first frame is on screen, so that a chat open at start does not hold that
    // frame back.
    if (!m_bridge->hasWebView()) {
        auto* main = qobject_cast<MainWindow*>(window());
        if (main && !main->hasPainted()) {
            if (!m_waitsForFrame) {
                m_waitsForFrame = true;
                main->afterFirstFrame([self = QPointer<TranscriptView>(this)] {
                    if (!self)
                        return;
                    self->m_waitsForFrame = false;
                    self->refresh();
                });
            }
            return;
        }
    }
    adopt();
    m_bridge->show(m_model->store()->chat(m_model->selection()), m_model->isBusy());
}

void TranscriptView::adopt() {
    TranscriptWebView* view = m_bridge->webView();
    if (view->parentWidget() == this)
        return;
    view->setParent(this);
    m_layout->addWidget(view);
    view->show();
}

void TranscriptView::release() {
    // The web view belongs to the bridge and outlives this view.
    if (!m_bridge || !m_bridge->hasWebView())
        return;
    TranscriptWebView* view = m_bridge->webView();
    if (view->parentWidget() != this)
        return;
    m_layout->removeWidget(view);
    view->hide();
    view->setParent(nullptr);
}

} // namespace tesmor
