#pragma once
// waveform.get's answer in two parts: what is taken under the engine lock and
// what is written without it. A cached waveform is thousands of numbers, more
// the longer the file: the answer holds a copy of the cache entry, and its
// JSON is made once the lock is let go.

#include <optional>
#include <string>

#include "core/engine/media/waveform_cache.hpp"
#include "json/value.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {

struct WaveformAnswer {
    // The answer's object; for a cache hit, without the entry's members.
    json::Value value;
    // A cache hit's entry, whose peaks, buckets and metrics join `value`.
    std::optional<CachedWaveform> cached;
};

// The whole answer's object.
json::Value waveform_answer_value(WaveformAnswer answer);

// What the answer needs of the cue's file, looked at by the request with the
// engine lock let go: a file of a mount that hangs then holds the request
// alone, not the show.
struct WaveformFileLook {
    std::string path;
    std::optional<util::FileStamp> stamp;  // none: unreadable
    util::FileProbe probe = util::FileProbe::missing;
};
WaveformFileLook look_at_waveform_file(std::string path);

}  // namespace tiberlin::core
