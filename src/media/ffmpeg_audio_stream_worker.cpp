#include "media/ffmpeg_audio_stream_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>

#include "diagnostics/logging.hpp"
#include "media/ffmpeg_audio_decode.hpp"
#include "platform/filedec/resampler.hpp"
#include "util/utf8.hpp"

namespace tiberlin::media {

namespace {

// The file name as text, each byte that is not UTF-8 replaced by U+FFFD.
std::string lenient_file_name(const std::filesystem::path& path) {
    const std::filesystem::path file_name = path.filename();
    std::string_view rest = file_name.native();
    std::string name;
    while (!rest.empty()) {
        const std::size_t bad = util::first_invalid_utf8(rest);
        if (bad == std::string_view::npos) {
            name.append(rest);
            break;
        }
        name.append(rest.substr(0, bad));
        util::append_utf8(name, U'\uFFFD');
        rest.remove_prefix(bad + 1);
    }
    return name;
}

// What the decode thread owns.
struct StreamJob {
    std::unique_ptr<MediaAudioDecodeBackend> backend;
    std::string key;
    audio::StreamingPcmWriter writer;
    std::size_t chunk_samples;
    std::uint32_t sample_rate;  // of the queue: the file's, or the resampler's output rate
    std::uint16_t channels;
    bool looping;
    std::uint64_t loop_start_ms;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    std::shared_ptr<StreamErrorSlot> error_slot;
    std::string path;
    // Present when the queue's rate differs from the file's; it runs on
    // through loop passes, so the seam keeps the stream's timing.
    std::optional<platform::filedec::Resampler> resampler;

    bool cancelled() const { return cancel_flag->load(); }

    // Logged, and kept for the owner to read: `what` is "decode" or "resample".
    void record_error(std::string_view what, std::string_view error) const {
        std::string text = fmt::format("FFmpeg stream worker {} error for {}: {}", what, path, error);
        diagnostics::logger("tiberlin::media")->error("{}", text);
        error_slot->store(std::move(text));
    }

    // False when the queue refuses it (cancelled, or nobody reads).
    bool push(std::span<const float> samples) {
        if (samples.empty()) return true;
        audio::PcmChunk chunk{std::vector<float>(samples.begin(), samples.end()), sample_rate, channels};
        return writer.push(std::move(chunk)).has_value();
    }

    // Decoded samples into the queue, through the resampler when there is one.
    bool deliver(std::span<const float> decoded) {
        if (!resampler) return push(decoded);
        Result<std::span<const float>> converted = resampler->convert(decoded);
        if (!converted) {
            record_error("resample", converted.error());
            return false;
        }
        return push(*converted);
    }

    // The resampler's held-back tail, at the end of the stream.
    void drain_resampler() {
        if (!resampler) return;
        for (;;) {
            Result<std::span<const float>> tail = resampler->flush();
            if (!tail) {
                record_error("resample", tail.error());
                return;
            }
            if (tail->empty() || !push(*tail)) return;
        }
    }

    void run() {
        std::vector<float> buffer(chunk_samples, 0.0f);
        while (!cancelled()) {
            if (writer.is_cancelled()) break;
            MediaResult<std::size_t> got = backend->decode_next(key, buffer);
            if (!got) {
                record_error("decode", got.error().to_text());
                break;
            }
            if (*got > 0) {
                if (!deliver(std::span<const float>(buffer).first(*got))) break;
            } else if (!looping) {
                drain_resampler();
                break;
            } else {
                if (cancelled() || writer.is_cancelled()) break;
                if (MediaResult<void> sought = backend->seek(key, loop_start_ms); !sought) {
                    error_slot->store(
                        fmt::format("FFmpeg loop seek failed for {}: {}", path, sought.error().to_text()));
                    break;
                }
            }
        }
    }

    void operator()() {
        try {
            run();
        } catch (const std::exception& failure) {
            error_slot->store(fmt::format("FFmpeg stream worker decode error for {}: {}", path, failure.what()));
        }
        backend->close(key);
        // The reader plays what is queued, then sees the end of the stream.
        writer.close();
    }
};

}  // namespace

Result<FfmpegAudioStreamWorker::Started> FfmpegAudioStreamWorker::start(FfmpegAudioStreamRequest request) {
    return start(std::move(request), std::make_unique<FfmpegAudioDecodeBackend>());
}

Result<FfmpegAudioStreamWorker::Started> FfmpegAudioStreamWorker::start(
    FfmpegAudioStreamRequest request, std::unique_ptr<MediaAudioDecodeBackend> backend) {
    const std::filesystem::path& path = request.path;
    std::error_code missing;
    (void)std::filesystem::status(path, missing);
    if (missing) return fail(fmt::format("File not found: {}", path.string()));

    const std::string key = "ffmpeg-stream-" + lenient_file_name(path);
    if (MediaResult<void> opened = backend->open_audio(key, path); !opened)
        return fail(fmt::format("FFmpeg open failed: {}", opened.error().to_text()));
    // From here on the key is open; every early return closes it.
    struct CloseOnFailure {
        MediaAudioDecodeBackend* backend;
        const std::string& key;
        ~CloseOnFailure() {
            if (backend != nullptr) backend->close(key);
        }
    } close_on_failure{backend.get(), key};

    MediaResult<MediaStreamInfo> info = backend->stream_info(key);
    if (!info) return fail(fmt::format("FFmpeg stream info failed: {}", info.error().to_text()));
    if (request.chunk_frames < 1 || request.chunk_frames > kMaxStreamChunkFrames)
        return fail(fmt::format("chunk_frames must be between 1 and {}", kMaxStreamChunkFrames));
    const std::uint32_t sample_rate = info->sample_rate.value_or(44100);
    const std::uint16_t channels = info->channels.value_or(2);
    if (sample_rate == 0 || channels == 0) return fail("Invalid audio stream: sample rate or channel count is zero");
    // Made here, once per stream, so the decode thread only converts.
    const std::uint32_t asked_rate = request.output_sample_rate.value_or(0);
    const std::uint32_t queue_rate = asked_rate != 0 ? asked_rate : sample_rate;
    std::optional<platform::filedec::Resampler> resampler;
    if (queue_rate != sample_rate) {
        auto made = platform::filedec::Resampler::create(channels, sample_rate, queue_rate, request.chunk_frames);
        if (!made) return fail(std::move(made.error()));
        resampler.emplace(std::move(*made));
    }
    if (request.start_ms.value_or(0) != 0) {
        if (MediaResult<void> sought = backend->seek(key, *request.start_ms); !sought)
            return fail(fmt::format("FFmpeg seek failed: {}", sought.error().to_text()));
    }

    const std::size_t capacity = std::clamp<std::size_t>(request.capacity_chunks, 1, kMaxStreamCapacityChunks);
    auto channel = audio::streaming_pcm_channel(audio::StreamingPcmConfig{queue_rate, channels, capacity});
    if (!channel) return fail(std::move(channel.error()));
    auto& [writer, reader] = *channel;

    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    auto error_slot = std::make_shared<StreamErrorSlot>();
    audio::StreamingPcmWriter canceller = writer.duplicate();
    close_on_failure.backend = nullptr;
    auto job = std::make_shared<StreamJob>(StreamJob{
        std::move(backend), key, std::move(writer), request.chunk_frames * channels, queue_rate, channels,
        request.looping, request.loop_start_ms, cancel_flag, error_slot, path.string(), std::move(resampler)});
    std::thread thread;
    try {
        thread = std::thread([job] { (*job)(); });
    } catch (const std::system_error& failure) {
        // The job's writer closes with it.
        job->backend->close(job->key);
        return fail(fmt::format("Failed to start FFmpeg stream worker for {}: {}", path.string(), failure.what()));
    }
    return Started{
        FfmpegAudioStreamWorker(std::move(thread), std::move(cancel_flag), std::move(error_slot), std::move(canceller)),
        std::move(reader)};
}

FfmpegAudioStreamWorker::FfmpegAudioStreamWorker(std::thread handle, std::shared_ptr<std::atomic<bool>> cancel_flag,
                                                 std::shared_ptr<StreamErrorSlot> error_slot,
                                                 audio::StreamingPcmWriter writer)
    : handle_(std::move(handle)),
      cancel_flag_(std::move(cancel_flag)),
      error_slot_(std::move(error_slot)),
      writer_(std::move(writer)) {}

FfmpegAudioStreamWorker& FfmpegAudioStreamWorker::operator=(FfmpegAudioStreamWorker&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
        cancel_flag_ = std::move(other.cancel_flag_);
        error_slot_ = std::move(other.error_slot_);
        writer_ = std::move(other.writer_);
    }
    return *this;
}

FfmpegAudioStreamWorker::~FfmpegAudioStreamWorker() { release(); }

void FfmpegAudioStreamWorker::release() noexcept {
    // Cancelled first, so a thread waiting on a full queue wakes at once.
    cancel();
    if (handle_.joinable()) {
        try {
            handle_.join();
        } catch (const std::system_error&) {
            // Only a thread joining itself fails; the worker never drops itself.
        }
    }
    writer_.reset();
}

void FfmpegAudioStreamWorker::cancel() {
    if (cancel_flag_) cancel_flag_->store(true);
    if (writer_) writer_->cancel();
}

void FfmpegAudioStreamWorker::join() && {
    if (handle_.joinable()) {
        try {
            handle_.join();
        } catch (const std::system_error&) {
            // Nothing the caller could do; the worker ends below either way.
        }
    }
    release();
}

std::optional<std::string> FfmpegAudioStreamWorker::error() const {
    if (!error_slot_) return std::nullopt;
    return error_slot_->copy();
}

}  // namespace tiberlin::media
