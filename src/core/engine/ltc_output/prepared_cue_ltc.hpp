#pragma once
// A cue's LTC made ready before its cue's sound starts: the stream already
// runs and holds its first chunk, so starting it after the sound is only a
// hand-over to the backend. Dropping one that was never started stops its
// feeder and leaves nothing behind.

#include <memory>
#include <optional>

#include "audio/streaming.hpp"

namespace tiberlin::audio {
class LtcStream;
}

namespace tiberlin::core {

struct PreparedCueLtc {
    std::shared_ptr<audio::LtcStream> stream;
    std::optional<audio::StreamingPcmReader> reader;

    bool ready() const { return stream != nullptr && reader.has_value(); }
};

}  // namespace tiberlin::core
