#pragma once

// Temporary stand-ins for what other work brings (the voice recorder, attachment intake, the
// answer runs, the theme, the symbols, the loading mark, the transcript, the shell's sign-in and
// attach request). Each goes when the real one is merged.
#include "api/Models.h"

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QStringView>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace tesmor {

class AppModel;

class VoiceRecorder : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Recording, Transcribing };
    State state() const { return m_state; }
    double elapsed() const { return m_elapsed; }
    float level() const { return m_level; }
    QCoro::Task<> start();
    QCoro::Task<std::optional<QByteArray>> stop(bool keep);
    void finished();

    void setState(State s) {
        if (s != m_state) {
            m_state = s;
            emit stateChanged();
        }
    }
    double m_elapsed = 0;
    float m_level = 0;

signals:
    void stateChanged();
    void elapsedChanged();
    void levelChanged();

private:
    State m_state = State::Idle;
};

namespace ink {
inline bool dark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
inline QColor pick(QRgb light, QRgb darkValue) {
    return QColor::fromRgb(dark() ? darkValue : light);
}
inline QColor page() {
    return pick(0xF7F6F4, 0x09090B);
}
inline QColor card() {
    return pick(0xFFFFFF, 0x131316);
}
inline QColor fill() {
    return pick(0xF2F1EF, 0x1C1C20);
}
inline QColor line() {
    return pick(0xE7E5E4, 0x26262B);
}
inline QColor fg() {
    return pick(0x0C0A09, 0xFAFAFA);
}
inline QColor muted() {
    return pick(0x78716C, 0xA1A1AA);
}
inline QColor subtle() {
    return pick(0xA8A29E, 0x85858F);
}
} // namespace ink

inline QPixmap symbolPixmap(const QString&, int, const QColor&) {
    return {};
}

class TesmorLoading : public QWidget {
public:
    TesmorLoading(int size, QColor, QWidget* parent = nullptr)
        : QWidget(parent) {
        setFixedSize(size, size);
    }
};

std::optional<QByteArray> strictBase64(QStringView payload);

namespace standin {
void sendDraft(AppModel* model);
void stop(AppModel* model);
void attach(AppModel* model, const QList<QUrl>& urls);
void add(AppModel* model, const Attachment& file); // throws Error
Attachment fromImage(const QImage& image, const QString& name);
void newPrivateChat(AppModel* model);
void signIn(AppModel* model);

class AttachRequests : public QObject {
    Q_OBJECT
public:
    static AttachRequests* instance();
signals:
    void requested();
};
} // namespace standin

} // namespace tesmor

namespace tesmor {
class TesmorMark : public QWidget {
public:
    TesmorMark(int size, QWidget* parent = nullptr)
        : QWidget(parent) {
        setFixedSize(size, size);
    }
};
class PalvoMark : public QWidget {
public:
    PalvoMark(int size, QWidget* parent = nullptr)
        : QWidget(parent) {
        setFixedSize(size, size);
    }
};
// The detail pane's view of the transcript.
class TranscriptView : public QWidget {
public:
    TranscriptView(AppModel*, QWidget* parent = nullptr)
        : QWidget(parent) {}
};
} // namespace tesmor
