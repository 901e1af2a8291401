#pragma once

// Temporary: the transcript's view, until the transcript work lands.
#include <QWidget>

namespace tesmor {

class AppModel;

// The detail pane's view of the transcript.
class TranscriptView : public QWidget {
public:
    TranscriptView(AppModel*, QWidget* parent = nullptr)
        : QWidget(parent) {}
};

} // namespace tesmor
