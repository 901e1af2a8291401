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
// The detail pane's view of the transcript.
class TranscriptView : public QWidget {
public:
    TranscriptView(AppModel*, QWidget* parent = nullptr)
        : QWidget(parent) {}
};
} // namespace tesmor
