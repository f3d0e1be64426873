#pragma once
// A cue's LTC made ready before its cue's sound starts: the stream already
// runs and holds its first chunk, so starting it after the sound is only a
// hand-over to the backend. One never started is let go by its maker: its
// reader dropped, so its feeder ends, and its stream joined once the engine
// lock is let go.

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
