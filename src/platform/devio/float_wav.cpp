/*
 * Writes float recordings that can be continued by a later process, and reads such files back into
 * memory. open_append either takes up an existing file whose header matches or empties it, and
 * leaves a valid header behind in both cases. Each append then puts samples after the data counted
 * so far and patches three size fields in place. The byte count in the writer, the sizes in the
 * header and the file's length are tied together by this order: samples first, sizes after.
 */
#include "platform/devio/float_wav.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "util/file_read.hpp"

namespace tiberlin::platform::devio {

// The reader depends on this as well, since it copies the data chunk straight into floats.
static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

// RIFF, a fmt chunk of 18 bytes (format 3, no extension), a fact chunk with
// the frame count, then the data chunk.
constexpr std::size_t kWavHeaderBytes = 58;
// Offsets of the three fields that change as a recording grows; they must agree with the layout
// wav_header writes.
constexpr std::size_t kWavRiffSizeAt = 4;
constexpr std::size_t kWavFrameCountAt = 46;
constexpr std::size_t kWavDataSizeAt = 54;
constexpr std::uint16_t kWavFormatFloat = 3;

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
// Lowest byte first, as WAV stores numbers: 48000 (0xBB80) becomes 80 BB 00 00.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Builds the whole header for `data` bytes of samples. For 2 channels at 48000 Hz and 800 bytes,
// the RIFF size is 50 + 800 = 850, the byte rate 384000, the frame size 8 and the frame count 100.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint16_t channels, std::uint32_t rate, std::uint32_t data) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], static_cast<std::uint32_t>(kWavHeaderBytes - 8) + data);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_u32(&h[16], 18);
    put_u16(&h[20], kWavFormatFloat);
    put_u16(&h[22], channels);
    put_u32(&h[24], rate);
    put_u32(&h[28], rate * channels * 4u);
    put_u16(&h[32], static_cast<std::uint16_t>(channels * 4u));
    put_u16(&h[34], 32);
    put_u16(&h[36], 0);
    std::memcpy(&h[38], "fact", 4);
    put_u32(&h[42], 4);
    // The test keeps a channel count of zero from dividing by zero.
    put_u32(&h[46], channels ? data / (channels * 4u) : 0);
    std::memcpy(&h[50], "data", 4);
    put_u32(&h[54], data);
    return h;
}

// Reads errno when called, so it has to come before anything else that may change it.
std::string errno_message() { return std::system_category().message(errno); }

}  // namespace

FloatWavWriter::FloatWavWriter(std::unique_ptr<std::FILE, CloseFile> file, std::filesystem::path path,
                               std::uint16_t channels, std::uint64_t data_bytes)
    : file_(std::move(file)), path_(std::move(path)), channels_(channels), data_bytes_(data_bytes) {}

Result<FloatWavWriter> FloatWavWriter::open_append(const std::filesystem::path& path, std::uint16_t channels,
                                                   std::uint32_t sample_rate) {
    if (channels == 0 || sample_rate == 0) {
        return fail(fmt::format("Cannot record {}: {} channels at {} Hz", path.string(), channels, sample_rate));
    }
    // This mode opens without truncating and fails when the file does not exist; the "w+b" below
    // then creates it.
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "r+b"));
    std::uint64_t kept = 0;
    if (file) {
        std::array<std::uint8_t, kWavHeaderBytes> found{};
        const auto expected = wav_header(channels, sample_rate, 0);
        // Compares everything except the RIFF size, the frame count and the data size, which
        // differ with the length. The span from offset 8 up to the frame count covers format,
        // channels and rate, so a change in one of them starts the recording afresh.
        const bool ours = std::fread(found.data(), 1, found.size(), file.get()) == found.size() &&
                          std::memcmp(found.data(), expected.data(), 4) == 0 &&
                          std::memcmp(&found[8], &expected[8], kWavFrameCountAt - 8) == 0 &&
                          std::memcmp(&found[50], &expected[50], 4) == 0;
        if (ours && std::fseek(file.get(), 0, SEEK_END) == 0) {
            const long end = std::ftell(file.get());
            // A failed ftell returns -1 and so also counts as no data.
            const std::uint64_t present = end > static_cast<long>(kWavHeaderBytes) ? end - kWavHeaderBytes : 0;
            const std::uint64_t frame_bytes = channels * 4u;
            // Takes the smaller of what the header claims and what the file holds, rounded down to
            // whole frames: in stereo, 100 claimed and 90 present give 90 / 8 * 8 = 88 bytes.
            kept = std::min<std::uint64_t>(get_u32(&found[kWavDataSizeAt]), present) / frame_bytes * frame_bytes;
        }
        // Whatever lies past the recorded data (a torn last append) goes.
        if (::ftruncate(::fileno(file.get()), static_cast<off_t>(kWavHeaderBytes + kept)) != 0) {
            return fail(fmt::format("Cannot record {}: {}", path.string(), errno_message()));
        }
    } else {
        file.reset(std::fopen(path.c_str(), "w+b"));
        if (!file) return fail(fmt::format("Cannot record {}: {}", path.string(), errno_message()));
    }
    const auto header = wav_header(channels, sample_rate, static_cast<std::uint32_t>(kept));
    // The seek is also what C requires between reading from and writing to the same stream.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() || std::fflush(file.get()) != 0) {
        return fail(fmt::format("Cannot record {}: {}", path.string(), errno_message()));
    }
    return FloatWavWriter(std::move(file), path, channels, kept);
}

Result<void> FloatWavWriter::append(std::span<const float> samples) {
    // A writer that has been moved from no longer holds a file.
    if (!file_) return fail(fmt::format("Recording {} is closed", path_.string()));
    const std::uint64_t bytes = samples.size_bytes();
    // Leaves room for the header, so that the RIFF size, which is larger than the data size by 50,
    // still fits in 32 bits.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - kWavHeaderBytes;
    if (data_bytes_ + bytes > limit) return fail(fmt::format("Recording {} is full", path_.string()));
    std::FILE* f = file_.get();
    // Seeks to the end of the counted data each time, because the previous call left the position
    // in the header. If this write fails the count stays, and the next append overwrites the
    // partial samples.
    bool ok = std::fseek(f, static_cast<long>(kWavHeaderBytes + data_bytes_), SEEK_SET) == 0 &&
              std::fwrite(samples.data(), 1, bytes, f) == bytes;
    if (ok) {
        data_bytes_ += bytes;
        const auto data = static_cast<std::uint32_t>(data_bytes_);
        std::array<std::uint8_t, 4> field{};
        const auto write_field = [&](std::size_t at, std::uint32_t value) {
            put_u32(field.data(), value);
            return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
                   std::fwrite(field.data(), 1, field.size(), f) == field.size();
        };
        // Sizes follow the samples, so a process killed in between leaves a header that still
        // describes the earlier data; open_append then cuts off the uncounted rest.
        ok = write_field(kWavRiffSizeAt, static_cast<std::uint32_t>(kWavHeaderBytes - 8) + data) &&
             write_field(kWavFrameCountAt, data / (channels_ * 4u)) && write_field(kWavDataSizeAt, data) &&
             std::fflush(f) == 0;
    }
    if (!ok) return fail(fmt::format("Cannot write recording {}: {}", path_.string(), errno_message()));
    return {};
}

Result<FloatWav> read_float_wav(const std::filesystem::path& path) {
    auto bytes = util::read_regular_file(path);
    if (!bytes) return fail(fmt::format("Cannot read {}: {}", path.string(), bytes.error().message));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    const std::size_t size = bytes->size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(fmt::format("{} is not a WAV file", path.string()));
    FloatWav wav;
    bool have_format = false;
    std::size_t at = 12;
    // Walks the chunks until the first data chunk and skips those it does not know. The condition
    // guarantees a full chunk header, so `size - body` below cannot wrap around.
    while (at + 8 <= size) {
        const std::uint32_t chunk = get_u32(data + at + 4);
        const std::size_t body = at + 8;
        if (chunk > size - body) return fail(fmt::format("{}: truncated chunk", path.string()));
        // Sixteen bytes reach just past the bits-per-sample field at offset 14; a shorter chunk is
        // skipped like an unknown one.
        if (std::memcmp(data + at, "fmt ", 4) == 0 && chunk >= 16) {
            if (get_u16(data + body) != kWavFormatFloat || get_u16(data + body + 14) != 32)
                return fail(fmt::format("{} does not hold 32-bit float samples", path.string()));
            wav.channels = get_u16(data + body + 2);
            wav.sample_rate = get_u32(data + body + 4);
            have_format = true;
        } else if (std::memcmp(data + at, "data", 4) == 0) {
            if (!have_format) return fail(fmt::format("{}: data before format", path.string()));
            // Bytes that do not fill a float are dropped: a chunk of 10 gives 2 samples.
            wav.samples.resize(chunk / sizeof(float));
            if (!wav.samples.empty()) std::memcpy(wav.samples.data(), data + body, wav.samples.size() * sizeof(float));
            return wav;
        }
        // Chunks start at even offsets, so an odd length is followed by one padding byte.
        at = body + chunk + (chunk & 1u);
    }
    return fail(fmt::format("{} has no data chunk", path.string()));
}

}  // namespace tiberlin::platform::devio
