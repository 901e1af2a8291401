#pragma once

#include "api/Records.h"
#include "auth/Profile.h"
#include "views/MenuEntry.h"

#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tesmor {

class AppModel;
class Preferences;

// Balances below this are running low.
inline constexpr qint64 lowBalanceBelow = 200;

// The footer's second line: the email until the balance is known, then what billing says.
QString balanceText(const std::optional<Billing>& billing, const std::optional<Profile>& profile,
                    const QLocale& locale = QLocale());
// Whether the balance is shown as running low.
bool lowBalance(const std::optional<Billing>& billing);

// The account menu: the three sheets, the settings window (on the Privacy tab, or as last left)
// and signing out. `presentSettings` opens the settings window on the tab `preferences` names.
QList<MenuEntry> accountMenu(AppModel* model, Preferences* preferences,
                             std::function<void()> presentSettings);

class Avatar;

// The strip at the bottom of the sidebar: the avatar, the display name and the balance line,
// as one control that opens the account menu above itself (click, Space or Return).
class AccountFooter : public QWidget {
    Q_OBJECT

public:
    AccountFooter(AppModel* model, Preferences* preferences, std::function<void()> presentSettings,
                  QWidget* parent = nullptr);

    QString nameText() const;
    QString balanceLine() const;
    bool isLow() const;
    Avatar* avatar() const { return m_avatar; }

    // Opens the account menu above the footer and returns it; it deletes itself once closed.
    QMenu* showMenu();
    QMenu* openMenu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int avatarSize = 28;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    QPointer<AppModel> m_model;
    QPointer<Preferences> m_preferences;
    std::function<void()> m_presentSettings;
    Avatar* m_avatar;
    QPointer<QMenu> m_menu;
    bool m_hovered = false;
};

} // namespace tesmor
