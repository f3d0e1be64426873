#pragma once
// The media files a template's cues name, copied out of the library under
// the engine lock, so that a request can look at them with the lock let go
// (a file on a hung share blocks its look for minutes).

#include <string>

namespace tiberlin::core {

struct TemplateMediaFile {
    std::string path;
    // The file the cue's readiness is worked out from once an apply makes
    // it (an audio cue's file, a video cue's video, an image cue's image).
    bool readiness = false;
    // An audio cue's file: an apply asks for its waveform.
    bool audio = false;
};

}  // namespace tiberlin::core
