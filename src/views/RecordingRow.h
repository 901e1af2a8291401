#pragma once

#include "app/VoiceRecorder.h"

#include <QLabel>
#include <QWidget>

namespace tesmor {

class InkLabel;
class LevelBars;

// Shown in place of the text area while the composer's recorder records or waits for its
// transcription: a red dot, the elapsed time (or "Transcribing…") and, while recording, the
// level meter.
class RecordingRow : public QWidget {
    Q_OBJECT

public:
    explicit RecordingRow(QWidget* parent = nullptr);

    void setState(VoiceRecorder::State state);
    void setElapsed(double seconds);
    void setLevel(float level);

    // The elapsed time as "m:ss": whole seconds, the minutes without leading zeros.
    static QString time(double seconds);

    QString text() const;
    bool showsLevel() const;
    double dotOpacity() const { return m_state == VoiceRecorder::State::Recording ? 1.0 : 0.4; }
    LevelBars* levelBars() const { return m_bars; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    VoiceRecorder::State m_state = VoiceRecorder::State::Recording;
    double m_elapsed = 0;
    InkLabel* m_label;
    LevelBars* m_bars;
};

} // namespace tesmor
