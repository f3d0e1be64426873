#pragma once
// The facts of one analysed version of an audio file. Part of the analysis
// asset (cache file, read and written) and of the analysis result (written).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "util/result.hpp"

namespace tiberlin::analysis {

struct AudioAnalysisMetadata {
    std::string file_path;
    std::uint64_t file_size = 0;
    std::uint64_t file_modified_ms = 0;  // since the Unix epoch; 0 when unknown
    std::uint64_t duration_ms = 0;       // 0 when unknown
    float sample_rate = 0;               // of the decoded samples; 0 when unknown
    std::uint16_t channels = 0;
    // The media probe's name of the channel layout ("Mono", "Stereo", "5.1").
    std::optional<std::string> channel_layout_name;
    std::uint32_t analysis_version = 0;

    // The facts of the file at `path`; fails only when the path is not
    // UTF-8 or the file's metadata cannot be read. A file that cannot be
    // decoded or probed gives zeros and no layout.
    static Result<AudioAnalysisMetadata> from_path(std::string_view path);

    bool operator==(const AudioAnalysisMetadata&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::AudioAnalysisMetadata, "AudioAnalysisMetadata",
                       member("file_path", &T::file_path),
                       member("file_size", &T::file_size),
                       member("file_modified_ms", &T::file_modified_ms),
                       member("duration_ms", &T::duration_ms),
                       member("sample_rate", &T::sample_rate),
                       member("channels", &T::channels),
                       member("channel_layout_name", &T::channel_layout_name).defaulted().omit_when_none(),
                       member("analysis_version", &T::analysis_version));

}  // namespace tiberlin::json

// Compiled once, in audio_analysis_metadata.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::AudioAnalysisMetadata)
