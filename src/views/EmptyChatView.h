#pragma once

#include "views/ComposerView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPainter;

namespace tesmor {

class AppModel;

// What the detail pane shows before a chat has messages: a greeting over a large composer, and
// the private chat's note while the private chat is selected.
class EmptyChatView : public QWidget {
    Q_OBJECT

public:
    EmptyChatView(AppModel* model, ComposerServices services = {}, QWidget* parent = nullptr);

    ComposerView* composer() const { return m_composer; }
    bool showsPrivateNote() const;

    // The glow that lies behind the pane, from the top edge of the detail pane it fills (the
    // toolbar's row included), `width` wide, over a page of the flat colour `under`.
    static void paintGlow(QPainter& painter, qreal width, const QColor& under);

private:
    void refresh();

    QPointer<AppModel> m_model;
    ComposerView* m_composer = nullptr;
    QWidget* m_note = nullptr;
};

} // namespace tesmor
