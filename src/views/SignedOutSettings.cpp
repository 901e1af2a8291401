#include "views/SignedOutSettings.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "views/Marks.h"
#include "views/SheetParts.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// The identity provider's logo as a button icon, drawn for both pixel densities.
QIcon palvoIcon() {
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(QSize(16, 16) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        Marks::paintPalvoMark(&painter, QRectF(0, 0, 16, 16));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QPushButton* SignedOutSettings::makeSignInButton(AppModel* model, QWidget* parent) {
    QPushButton* button = sheets::button(QStringLiteral("Sign In with Palvo"), parent);
    button->setIcon(palvoIcon());
    button->setIconSize(QSize(16, 16));
    QPointer<AppModel> target(model);
    QObject::connect(button, &QPushButton::clicked, button, [target] {
        if (target)
            target->signIn();
    });
    return button;
}

SignedOutSettings::SignedOutSettings(AppModel* model, const QString& what, QWidget* parent)
    : SettingsPage(parent) {
    setPageHeight(180);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    QLabel* text = sheets::label(QStringLiteral("Sign in to choose ") + what + u'.', 13, this);
    sheets::tint(text, sheets::TextInk::Muted);
    column->addWidget(text, 0, Qt::AlignHCenter);
    m_signIn = makeSignInButton(model, this);
    column->addWidget(m_signIn, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

SignInGate::SignInGate(AppModel* model, QWidget* form, QWidget* signedOut, QWidget* parent)
    : QStackedWidget(parent)
    , m_model(model)
    , m_form(form)
    , m_signedOut(signedOut) {
    addWidget(form);
    addWidget(signedOut);
    connect(model->auth(), &Auth::isSignedInChanged, this, &SignInGate::render);
    render();
}

void SignInGate::render() {
    const bool signedIn = m_model && m_model->auth()->isSignedIn();
    QWidget* shown = signedIn ? m_form : m_signedOut;
    QWidget* hidden = signedIn ? m_signedOut : m_form;
    hidden->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    shown->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Showing the form (a sign-in while the tab is open) loads the settings.
    setCurrentWidget(shown);
    updateGeometry();
}

} // namespace tesmor
