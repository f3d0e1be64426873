#pragma once
// A PCM stream read as a voice reads it, block by block, until it ends: the
// tests that check what a stream delivers compare all of it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

#include "audio/streaming.hpp"

namespace tiberlin::testing {

// Every sample the stream delivers until its end, or the first `limit`;
// waits for a producer that is behind, and gives up only against a hang.
inline std::vector<float> read_stream_to_end(audio::StreamingPcmReader& reader,
                                             std::size_t limit = static_cast<std::size_t>(-1)) {
    std::vector<float> out;
    std::vector<float> block(4096);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.size() < limit && std::chrono::steady_clock::now() < give_up) {
        const std::size_t n =
            reader.read_samples(std::span<float>(block).first(std::min(block.size(), limit - out.size())));
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == 0) {
            if (reader.is_end_of_stream()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return out;
}

}  // namespace tiberlin::testing
