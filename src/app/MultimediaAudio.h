#pragma once

#include "app/MediaPlatform.h"

#include <memory>

namespace tesmor {

// The speakers through Qt Multimedia: each player plays its bytes from a private temporary file
// (a file source is sturdier than a buffer), through the default output device. With no output
// device no player is made, since the media backend would bring the process down on play().
class MultimediaAudioOutput : public AudioOutput {
public:
    std::unique_ptr<AudioPlayer> makePlayer(const QByteArray& bytes) override;
};

// The microphone through Qt Multimedia: MPEG-4 AAC at 44.1 kHz, mono, high quality, and a
// parallel audio source for the level. Without an audio input, or where AAC in MPEG-4 cannot be
// encoded, recording does not start (the media backend would bring the process down on record()).
std::unique_ptr<RecorderBackend> makeSystemRecorder();

// Makes a thread object that is handed to deleteLater() while its thread still runs wait for
// the thread to end before it goes, instead of aborting the process; Qt 6.4's FFmpeg recorder
// does that with the thread that finishes each recording. Installed once on the application
// object; the recorder installs it.
void guardThreadDeletions();

} // namespace tesmor
