#pragma once
// The audio cues of each file path, in list order: what the tick's intake
// of waveform results asks about every result. Kept for one version of the
// cue list and made again only once the list has changed, so that a pass
// costs its results, not a walk over the whole show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::core {

class AudioCuesByPath {
public:
    // Made again from `list` when it is not the version last seen.
    void refresh(const cue::CueList& list);
    // The positions of the audio cues playing `path`, in list order; empty
    // when none does. Valid for the list last refreshed from.
    const std::vector<std::size_t>& positions(const std::string& path) const;
    // The list went from version `before` to `after` by changes of cues'
    // readiness alone, which nothing here depends on: what was true of
    // `before` is true of `after`.
    void readiness_changed(std::uint64_t before, std::uint64_t after);

private:
    std::optional<std::uint64_t> version_;
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
};

}  // namespace tiberlin::core
