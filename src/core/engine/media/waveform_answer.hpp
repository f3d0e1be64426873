#pragma once
// waveform.get's answer in two parts: what is taken under the engine lock and
// what is written without it. A cached waveform is thousands of numbers, more
// the longer the file: the answer holds a copy of the cache entry, and its
// JSON is made once the lock is let go.

#include <optional>

#include "core/engine/media/waveform_cache.hpp"
#include "json/value.hpp"

namespace tiberlin::core {

struct WaveformAnswer {
    // The answer's object; for a cache hit, without the entry's members.
    json::Value value;
    // A cache hit's entry, whose peaks, buckets and metrics join `value`.
    std::optional<CachedWaveform> cached;
};

// The whole answer's object.
json::Value waveform_answer_value(WaveformAnswer answer);

}  // namespace tiberlin::core
