#pragma once

#include "views/Ink.h"

#include <QLabel>

namespace tesmor {

// A plain-text label in one ink at a size in logical pixels. Its colour follows the tone: it is
// taken again whenever the palette changes.
class InkLabel : public QLabel {
    Q_OBJECT

public:
    InkLabel(const QString& text, Ink::Name ink, int pixelSize, QWidget* parent = nullptr,
             QFont::Weight weight = QFont::Normal);

    Ink::Name ink() const { return m_ink; }
    void setInk(Ink::Name ink);

protected:
    bool event(QEvent* event) override;

private:
    void applyInk();

    Ink::Name m_ink;
};

} // namespace tesmor
