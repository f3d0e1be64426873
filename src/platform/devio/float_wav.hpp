#pragma once
// 32-bit float WAV files, as the virtual host records what its streams
// render: a writer that appends to a recording (its header is kept up to
// date after every append, so a recording is readable even when its process
// was killed), and a reader for tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::platform::devio {

class FloatWavWriter {
public:
    // Goes on with the file when it is a recording of this writer's layout
    // with the same channel count and rate; otherwise starts it afresh.
    static Result<FloatWavWriter> open_append(const std::filesystem::path& path, std::uint16_t channels,
                                              std::uint32_t sample_rate);

    FloatWavWriter(FloatWavWriter&&) noexcept = default;
    FloatWavWriter& operator=(FloatWavWriter&&) noexcept = default;
    ~FloatWavWriter() = default;

    // Appends interleaved samples and updates the header's sizes.
    Result<void> append(std::span<const float> samples);
    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    FloatWavWriter(std::unique_ptr<std::FILE, CloseFile> file, std::filesystem::path path, std::uint16_t channels,
                   std::uint64_t data_bytes);

    std::unique_ptr<std::FILE, CloseFile> file_;
    std::filesystem::path path_;
    std::uint16_t channels_ = 0;
    std::uint64_t data_bytes_ = 0;
};

struct FloatWav {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<float> samples;  // interleaved
};

// Reads a 32-bit float WAV file (format tag 3).
Result<FloatWav> read_float_wav(const std::filesystem::path& path);

}  // namespace tiberlin::platform::devio
