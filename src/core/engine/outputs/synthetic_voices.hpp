#pragma once
// The test signals the engine plays now, by voice id.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/synthetic.hpp"

namespace tiberlin::core {

// A test signal the engine started; `started_at_ms` counts from engine start.
struct SyntheticVoice {
    std::string voice_id;
    std::uint64_t started_at_ms = 0;
    std::uint64_t duration_ms = 0;
    audio::SyntheticSignalKind kind = audio::SyntheticSignalKind::Silent;
};

class SyntheticVoices {
public:
    bool empty() const { return voices_.empty(); }
    std::size_t size() const { return voices_.size(); }
    bool contains(const std::string& voice_id) const { return voices_.contains(voice_id); }

    // A voice of the same id is replaced.
    void add(SyntheticVoice voice);
    // False when no voice had the id.
    bool forget(const std::string& voice_id) { return voices_.erase(voice_id) != 0; }
    // The voices of `kind` go; their ids, in id order.
    std::vector<std::string> take_kind(audio::SyntheticSignalKind kind);
    // Every voice goes; their ids, in id order.
    std::vector<std::string> take_all();

private:
    std::map<std::string, SyntheticVoice> voices_;
};

}  // namespace tiberlin::core
