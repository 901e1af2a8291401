#pragma once

#include <QWidget>

namespace tesmor {

// The toolbar's sign that the private chat is shown: an eye crossed out and "Private" on a
// capsule. One accessible element, "Private chat".
class PrivateBadge : public QWidget {
    Q_OBJECT

public:
    static const QString help;

    explicit PrivateBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
};

} // namespace tesmor
