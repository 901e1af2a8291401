#pragma once

#include <QColor>
#include <QToolButton>

namespace tesmor {

// The square symbol button of the composer's action row: a 14 px symbol centred in 30 × 30, on a
// rounded square that lights up under the pointer. A disabled button stays muted, hovered or
// not, and never acts.
class IconButton : public QToolButton {
    Q_OBJECT

public:
    IconButton(const QString& symbol, const QString& help, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QString help() const { return m_help; }
    // The tooltip and the accessible name.
    void setHelp(const QString& help);
    bool isHovered() const { return m_hover; }

    // How the button is drawn: the symbol in the foreground colour over a faint square while
    // hovered and enabled, otherwise muted on nothing.
    struct Look {
        bool foreground = false; // the symbol in the foreground colour, else muted
        double backgroundAlpha = 0;
        bool operator==(const Look&) const = default;
    };
    static Look lookFor(bool hover, bool enabled);
    Look look() const { return lookFor(m_hover, isEnabled()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    QString m_help;
    bool m_hover = false;
};

// A tooltip that shows `text` as it stands, markup and all.
QString plainToolTip(const QString& text);

} // namespace tesmor
