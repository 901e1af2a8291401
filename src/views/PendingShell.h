#pragma once

// Temporary: what the shell, sidebar and answer-run work provide, until their branches land.

#include "app/AppModel.h"
#include "auth/Auth.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStyleFactory>
#include <QUrl>
#include <functional>
#include <memory>

namespace tesmor::pending {

// Trims spaces (Zs) and tabs at both ends; line breaks stay.
inline QString trimSpacesAndTabs(const QString& text) {
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The model's link opener: web and mail links only.
inline std::function<void(const QUrl&)>& linkOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

inline void openLink(AppModel*, const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return;
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"http" || scheme == u"https" || scheme == u"mailto") && linkOpener())
        linkOpener()(url);
}

inline bool isDark() {
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

struct Ink {
    static QColor pick(QRgb light, QRgb dark) { return QColor::fromRgb(isDark() ? dark : light); }
    static QColor page() { return pick(0xF7F6F4, 0x09090B); }
    static QColor card() { return pick(0xFFFFFF, 0x131316); }
    static QColor fill() { return pick(0xF2F1EF, 0x1C1C20); }
    static QColor line() { return pick(0xE7E5E4, 0x26262B); }
    static QColor fg() { return pick(0x0C0A09, 0xFAFAFA); }
    static QColor muted() { return pick(0x78716C, 0xA1A1AA); }
    static QColor subtle() { return pick(0xA8A29E, 0x85858F); }
    static QColor autoGreen() { return QColor::fromRgbF(0.06f, 0.73f, 0.51f); }
};

inline void applyAppearance(const QString& value) {
    const bool dark = value == u"dark";
    QPalette p;
    const auto c = [&](QRgb light, QRgb darkValue) { return QColor::fromRgb(dark ? darkValue : light); };
    p.setColor(QPalette::Window, c(0xF7F6F4, 0x09090B));
    p.setColor(QPalette::Base, c(0xFFFFFF, 0x131316));
    p.setColor(QPalette::AlternateBase, c(0xF2F1EF, 0x1C1C20));
    p.setColor(QPalette::Button, c(0xF2F1EF, 0x1C1C20));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, c(0x0C0A09, 0xFAFAFA));
    p.setColor(QPalette::PlaceholderText, c(0xA8A29E, 0x85858F));
    QApplication::setPalette(p);
}

// The observable preferences over QSettings.
class Preferences : public QObject {
    Q_OBJECT
public:
    explicit Preferences(QString file = {}, QObject* parent = nullptr)
        : QObject(parent)
        , m_settings(file.isEmpty() ? std::make_unique<QSettings>()
                                    : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}
    QString appearance() const { return m_settings->value("appearance", "system").toString(); }
    void setAppearance(const QString& v) {
        m_settings->setValue("appearance", v);
        emit appearanceChanged();
    }
    QString settingsTab() const { return m_settings->value("settings.tab", "general").toString(); }
    void setSettingsTab(const QString& v) {
        m_settings->setValue("settings.tab", v);
        emit settingsTabChanged();
    }
signals:
    void appearanceChanged();
    void settingsTabChanged();

private:
    std::unique_ptr<QSettings> m_settings;
};

inline QWidget* makeLoading(int size, QWidget* parent) {
    auto* l = new QLabel(QStringLiteral("◌"), parent);
    l->setFixedSize(size, size);
    return l;
}

inline QIcon palvoIcon() {
    return {};
}
inline QIcon symbol(const QString&) {
    return {};
}

inline QWidget* makeAvatar(AppModel*, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedSize(size, size);
    return l;
}

inline void signIn(AppModel* model) {
    [](QPointer<AppModel> m) -> QCoro::Task<> {
        co_await m->auth()->signIn();
        if (m)
            m->syncAccount();
    }(model);
}

} // namespace tesmor::pending
