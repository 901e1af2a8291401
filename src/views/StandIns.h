#pragma once

// Temporary stand-ins for what other work brings (the transcript, the shell's sign-in and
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

namespace standin {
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
