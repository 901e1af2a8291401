/*
 * Draws the account strip by hand and opens its menu. Profile and billing signals lead to
 * refresh(), which updates the avatar and the accessible text and asks for a repaint; the name and
 * balance are read from the model again at each paint. The free functions turn optional billing
 * data into text and a warning state, so they need no widget. Model and preferences are held
 * weakly, in the widget and in the menu's actions, since either may go first.
 */
#include "views/AccountFooter.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "views/Avatar.h"
#include "views/Ink.h"
#include "views/Preferences.h"
#include "views/Symbols.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace tesmor {

// The cases run from least to most known, and the later ones rely on the earlier returns: past the
// third check the balance can be dereferenced. Without billing and without a profile or email the
// line is empty.
QString balanceText(const std::optional<Billing>& billing, const std::optional<Profile>& profile,
                    const QLocale& locale) {
    if (!billing)
        return profile ? profile->email.value_or(QString()) : QString();
    if (!billing->enabled)
        return QStringLiteral("Free on this deployment");
    if (!billing->balance)
        return QStringLiteral("Balance unavailable");
    QString text = locale.toString(*billing->balance) + QStringLiteral(" credits");
    // The bound is exclusive: 199 gives "199 credits · running low", 200 gives "200 credits".
    if (*billing->balance < lowBalanceBelow)
        text += QStringLiteral(" · running low");
    return text;
}

// Must stay in step with balanceText(): disabled billing or an unknown balance is not low, so a
// line without a figure is not stressed.
bool lowBalance(const std::optional<Billing>& billing) {
    return billing && billing->enabled && billing->balance && *billing->balance < lowBalanceBelow;
}

QList<MenuEntry> accountMenu(AppModel* model, Preferences* preferences,
                             std::function<void()> presentSettings) {
    const QPointer<AppModel> app(model);
    const QPointer<Preferences> prefs(preferences);
    // Makes the action for one sheet. The inner lambda copies the weak pointer and the sheet, so
    // it stays valid after this function returns.
    const auto sheet = [app](AppModel::Sheet which) {
        return [app, which] {
            if (app)
                app->setSheet(which);
        };
    };
    return {
        MenuEntry::action(QStringLiteral("Credits…"), sheet(AppModel::Sheet::Credits)),
        MenuEntry::action(QStringLiteral("API Keys…"), sheet(AppModel::Sheet::Keys)),
        MenuEntry::action(QStringLiteral("Where Requests Went…"), sheet(AppModel::Sheet::Routes)),
        MenuEntry::divider(),
        MenuEntry::action(QStringLiteral("Privacy and Models…"),
                          [prefs, presentSettings] {
                              // The window opens on the tab named here.
                              if (prefs)
                                  prefs->setSettingsTab(QStringLiteral("privacy"));
                              if (presentSettings)
                                  presentSettings();
                          }),
        MenuEntry::action(QStringLiteral("Settings…"),
                          [presentSettings] {
                              if (presentSettings)
                                  presentSettings();
                          }),
        MenuEntry::action(QStringLiteral("Sign Out"),
                          [app] {
                              if (app)
                                  app->signOut();
                          }),
    };
}

namespace {

constexpr int padX = 12;
constexpr int padY = 10;
constexpr int gap = 10;
constexpr int chevronSize = 10;

QFont sized(QFont font, int px, QFont::Weight weight) {
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

} // namespace

// The model must not be null here, though later calls allow for its loss. The last step fills in
// the avatar and description, as no signal may come for data that is already there.
AccountFooter::AccountFooter(AppModel* model, Preferences* preferences, std::function<void()> presentSettings,
                             QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_preferences(preferences)
    , m_presentSettings(std::move(presentSettings))
    , m_avatar(new Avatar(avatarSize, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("Account"));
    m_avatar->move(padX, padY);
    // Clicks on the avatar fall through to the footer, so the whole strip acts as one control.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(model->auth(), &Auth::profileChanged, this, &AccountFooter::refresh);
    connect(model, &AppModel::billingChanged, this, &AccountFooter::refresh);
    refresh();
}

QString AccountFooter::nameText() const {
    return m_model ? m_model->auth()->displayName() : QString();
}

QString AccountFooter::balanceLine() const {
    return m_model ? balanceText(m_model->billing(), m_model->auth()->profile()) : QString();
}

bool AccountFooter::isLow() const {
    return m_model && lowBalance(m_model->billing());
}

void AccountFooter::refresh() {
    if (!m_model)
        return;
    m_avatar->setProfile(m_model->auth()->profile());
    setAccessibleDescription(nameText() + QStringLiteral(", ") + balanceLine());
    update();
}

// This comes to 142 by 49: 24 + 28 + 10 + 80 wide, the 80 being for text, and 20 + 28 + 1 high,
// the last pixel for the top line.
QSize AccountFooter::sizeHint() const {
    return {2 * padX + avatarSize + gap + 80, 2 * padY + avatarSize + 1};
}

QMenu* AccountFooter::showMenu() {
    // The pointer is weak, so it is null again once a closed menu has deleted itself; one still
    // open is closed before it is replaced.
    if (m_menu)
        m_menu->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(menu, accountMenu(m_model, m_preferences, m_presentSettings));
    m_menu = menu;
    // Above the footer, its left edge with the avatar's.
    QPoint at = mapToGlobal(QPoint(padX - 4, 0));
    // popup() takes the top left corner, so moving up by the menu's height puts its bottom at the
    // footer's top edge.
    at.ry() -= menu->sizeHint().height();
    menu->popup(at);
    return menu;
}

void AccountFooter::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        showMenu();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AccountFooter::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        showMenu();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AccountFooter::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void AccountFooter::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void AccountFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Ink::page());
    p.fillRect(QRect(0, 0, width(), 1), Ink::line());
    if (m_hovered || hasFocus()) {
        const QRectF hit = QRectF(rect()).adjusted(4, 4, -4, -3);
        p.setPen(hasFocus() ? QPen(Ink::muted(), 1) : Qt::NoPen);
        p.setBrush(m_hovered ? Ink::fill() : QColor(Qt::transparent));
        // The half-pixel inset puts the one-pixel outline on pixel centres, so it is sharp and not
        // spread over two rows.
        p.drawRoundedRect(hit.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

    const int textLeft = padX + avatarSize + gap;
    const int textRight = width() - padX - chevronSize - gap;
    // In a strip 240 wide the text runs from 50 to 208, so 158 pixels; a strip too narrow gives 0
    // instead of a negative width.
    const int textWidth = qMax(0, textRight - textLeft);
    const QFont nameFont = sized(font(), 13, QFont::Medium);
    const QFont balanceFont = sized(font(), 12, QFont::Normal);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics balanceMetrics(balanceFont);
    const int block = nameMetrics.height() + 1 + balanceMetrics.height();
    const int top = (height() - block) / 2;

    p.setFont(nameFont);
    p.setPen(Ink::fg());
    p.drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(nameText(), Qt::ElideRight, textWidth));
    p.setFont(balanceFont);
    // A low balance is stressed by the full text colour instead of the muted one.
    p.setPen(isLow() ? Ink::fg() : Ink::muted());
    p.drawText(QRect(textLeft, top + nameMetrics.height() + 1, textWidth, balanceMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               balanceMetrics.elidedText(balanceLine(), Qt::ElideRight, textWidth));

    const QRect chevron(width() - padX - chevronSize, (height() - chevronSize) / 2, chevronSize, chevronSize);
    p.drawPixmap(chevron, Symbols::pixmap(QStringLiteral("chevron.up.chevron.down"), chevronSize,
                                          Ink::subtle(), devicePixelRatioF(), 2.5));
}

} // namespace tesmor
