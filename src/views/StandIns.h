#pragma once

// Temporary: the recorder's states until the voice recorder lands.
namespace tesmor {
struct VoiceRecorder {
    enum class State { Idle, Recording, Transcribing };
};
} // namespace tesmor
