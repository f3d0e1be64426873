/*
 * Decodes audio through libsndfile, which does its file access by calling back into an FdReader.
 * Opening fills the callback table, checks the reported format and passes both the reader and the
 * libsndfile handle to a decoder object. Reads then deliver interleaved floats, either converted
 * by libsndfile or, for plain 16-bit PCM containers, scaled here from shorts. The handle keeps a
 * raw pointer to the reader, so the reader has to outlive it.
 */
#include "platform/filedec/sndfile_decoder.hpp"

#include <limits>
#include <string>
#include <vector>

#include <sndfile.h>

#include "platform/filedec/duration.hpp"

namespace tiberlin::platform::filedec {

namespace {

sf_count_t sndfile_vio_length(void* user) { return static_cast<sf_count_t>(static_cast<FdReader*>(user)->length()); }

sf_count_t sndfile_vio_seek(sf_count_t offset, int whence, void* user) {
    return static_cast<FdReader*>(user)->seek(offset, whence);
}

sf_count_t sndfile_vio_read(void* out, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    const std::int64_t got = static_cast<FdReader*>(user)->read(out, static_cast<std::size_t>(count));
    return got < 0 ? 0 : got;  // libsndfile takes a short read as the end
}

sf_count_t sndfile_vio_tell(void* user) { return static_cast<sf_count_t>(static_cast<FdReader*>(user)->position()); }

// Containers whose 16-bit samples libsndfile reads as stored (its codecs'
// decoders, FLAC's say, make their own samples).
bool stored_as_pcm16(int format) {
    // The format word carries container and sample encoding in separate bits, and both must match.
    // A 24-bit WAV fails here; a 16-bit FLAC passes this test but falls to the default below.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
            return true;
        default:
            return false;
    }
}

class SndfileDecoder final : public AudioFileDecoder {
public:
    SndfileDecoder(std::unique_ptr<FdReader> reader, SNDFILE* file, const SF_INFO& info)
        : reader_(std::move(reader)), file_(file), info_(info) {}
    // The handle is closed in the body, before the members are destroyed, so the reader is still
    // alive for any callback made while closing.
    ~SndfileDecoder() override { sf_close(file_); }
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    std::uint32_t sample_rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
    // The cast loses nothing, since opening refuses counts above 65535.
    std::uint16_t channels() const override { return static_cast<std::uint16_t>(info_.channels); }

    std::optional<std::chrono::nanoseconds> total_duration() const override {
        // libsndfile says SF_COUNT_MAX when it cannot tell.
        if (info_.frames <= 0 || info_.frames == std::numeric_limits<sf_count_t>::max()) return std::nullopt;
        return frames_to_duration(static_cast<std::uint64_t>(info_.frames), sample_rate());
    }

    // Returns samples, not frames. Room for 1025 stereo floats asks for 512 frames and yields at
    // most 1024; a destination shorter than one frame yields 0 without touching the file.
    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t channels = info_.channels;
        const std::size_t frames = dst.size() / channels;
        if (frames == 0) return 0;
        const sf_count_t got = pcm16_ ? read_pcm16(dst.data(), frames)
                                      : sf_readf_float(file_, dst.data(), static_cast<sf_count_t>(frames));
        // No frames can mean the end or a failure, and only the handle's error code tells them
        // apart. A short but non-empty block is delivered without asking.
        if (got <= 0) {
            const int error = sf_error(file_);
            if (error != SF_ERR_NO_ERROR) return fail(sf_error_number(error));
            return 0;
        }
        return static_cast<std::size_t>(got) * channels;
    }

    Result<void> seek(std::chrono::nanoseconds position) override {
        const std::uint64_t frame = duration_to_frames(position, sample_rate());
        if (info_.seekable == 0) return fail("the file cannot seek");
        // The range is checked before the cast, as a larger value would turn negative. sf_seek
        // counts frames, so the channel count plays no part.
        if (frame > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max()) ||
            sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
            return fail(std::string("seek failed: ") + sf_strerror(file_));
        return {};
    }

private:
    // 16-bit PCM read as it is stored and scaled here, as libsndfile scales
    // it (by 2^-15, which is exact) but several samples at a time: its own
    // loop takes them one by one, a good part of a WAV file's decode.
    sf_count_t read_pcm16(float* dst, std::size_t frames) {
        const std::size_t samples = frames * static_cast<std::size_t>(info_.channels);
        // Kept between calls and never shrunk, so steady block sizes allocate once.
        if (pcm_.size() < samples) pcm_.resize(samples);
        const sf_count_t got = sf_readf_short(file_, pcm_.data(), static_cast<sf_count_t>(frames));
        // A negative result scales nothing and is returned as it is, leaving the error check to
        // read().
        const std::size_t n = got > 0 ? static_cast<std::size_t>(got) * static_cast<std::size_t>(info_.channels) : 0;
        // The scratch buffer and the destination never overlap; saying so lets the loop handle
        // several samples at once.
        const short* __restrict from = pcm_.data();
        float* __restrict to = dst;
        // -32768 becomes -1.0, 16384 becomes 0.5, and 32767 stays just below 1.0.
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]) * (1.0f / 32768.0f);
        return got;
    }

    std::unique_ptr<FdReader> reader_;
    SNDFILE* file_;
    SF_INFO info_;
    // Initialised from info_, which must therefore stay declared above it.
    bool pcm16_ = stored_as_pcm16(info_.format);
    std::vector<short> pcm_;
};

}  // namespace

Result<std::unique_ptr<AudioFileDecoder>> open_sndfile_decoder(std::unique_ptr<FdReader> reader) {
    SF_VIRTUAL_IO io{};
    io.get_filelen = &sndfile_vio_length;
    io.seek = &sndfile_vio_seek;
    io.read = &sndfile_vio_read;
    io.tell = &sndfile_vio_tell;
    // libsndfile expects a zeroed format when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, reader.get());
    // With no handle to ask, a null argument fetches the reason for the failed open.
    if (file == nullptr) return fail(sf_strerror(nullptr));
    // read() divides by the channel count and the accessors cast to unsigned types, so these
    // limits must hold before a decoder exists.
    if (info.channels <= 0 || info.channels > std::numeric_limits<std::uint16_t>::max() || info.samplerate <= 0) {
        sf_close(file);
        return fail("the file has no channels or no sample rate");
    }
    // Moving the unique_ptr leaves the reader at the same address, so the pointer given to
    // libsndfile stays valid.
    return std::unique_ptr<AudioFileDecoder>(new SndfileDecoder(std::move(reader), file, info));
}

}  // namespace tiberlin::platform::filedec
