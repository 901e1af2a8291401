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

} // namespace tesmor
