#include "audio/file_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/prepared_streams.hpp"
#include "diagnostics/logging.hpp"
#include "platform/filedec/regular_file.hpp"
#include "util/thread_ends.hpp"

namespace tiberlin::audio {

namespace filedec = platform::filedec;

namespace {

// Samples taken from the decoder per read (whole frames, at least one).
constexpr std::size_t kDecodeSamples = 8192;
// Discarded history frames kept before the storage is moved down.
constexpr std::size_t kHistorySlack = 4096;
constexpr std::int64_t kTapsBefore = 31;  // taps -31 .. +32
constexpr std::int64_t kLookAhead = 32;

std::vector<float> build_filter(double cutoff) {
    using std::numbers::pi;
    std::vector<float> table(Resampled::kPhases * Resampled::kTaps);
    std::array<double, Resampled::kTaps> taps{};
    for (std::size_t p = 0; p < Resampled::kPhases; ++p) {
        const double f = static_cast<double>(p) / Resampled::kPhases;
        double sum = 0.0;
        for (std::size_t i = 0; i < Resampled::kTaps; ++i) {
            const double x = static_cast<double>(static_cast<std::int64_t>(i) - kTapsBefore) - f;
            const double arg = cutoff * pi * x;
            const double s = std::abs(arg) < 1e-12 ? cutoff : cutoff * std::sin(arg) / arg;
            const double w = 0.42 + 0.5 * std::cos(pi * x / 32.0) + 0.08 * std::cos(2.0 * pi * x / 32.0);
            taps[i] = w * s;
            sum += taps[i];
        }
        for (std::size_t i = 0; i < Resampled::kTaps; ++i) {
            table[p * Resampled::kTaps + i] = static_cast<float>(taps[i] / sum);
        }
    }
    return table;
}

void name_decode_thread(const char* name) {
    // Linux keeps 15 bytes of a thread's name.
    char shortened[16] = {};
    std::memcpy(shortened, name, ::strnlen(name, sizeof shortened - 1));
    pthread_setname_np(pthread_self(), shortened);
}

// A decoder that owns the file it reads.
class FileDecoder final : public filedec::AudioFileDecoder {
public:
    FileDecoder(filedec::RegularFile file, std::unique_ptr<filedec::AudioFileDecoder> inner)
        : file_(std::move(file)), inner_(std::move(inner)) {}

    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    std::uint16_t channels() const override { return inner_->channels(); }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return inner_->total_duration(); }
    Result<std::size_t> read(std::span<float> dst) override { return inner_->read(dst); }
    Result<void> seek(std::chrono::nanoseconds position) override { return inner_->seek(position); }

private:
    filedec::RegularFile file_;  // outlives inner_, which reads it
    std::unique_ptr<filedec::AudioFileDecoder> inner_;
};

std::vector<float> take_chunk(Resampled& source) {
    std::vector<float> chunk(source.channels() * file_stream::kChunkFrames);
    chunk.resize(source.read(chunk));
    return chunk;
}

struct DecodeThread {
    Resampled source;
    StreamingPcmWriter writer;
    std::filesystem::path path;
    std::uint16_t channels;
    std::uint32_t source_rate;
    std::uint32_t target_rate;
    bool looping;

    bool push(std::vector<float> chunk) {
        return writer.push(PcmChunk{std::move(chunk), target_rate, channels}).has_value();
    }

    // The next pass over the file, from its very beginning.
    bool restart() {
        auto decoder = file_stream::open(path, 0);
        if (decoder && (*decoder)->channels() != channels) {
            decoder = fail(fmt::format("channel count changed from {} to {}", channels, (*decoder)->channels()));
        }
        if (!decoder) {
            diagnostics::logger("tiberlin::audio")->error("Audio loop reopen failed: {}", decoder.error());
            return false;
        }
        source = Resampled(std::move(*decoder), channels, source_rate, target_rate);
        return true;
    }

    void run() {
        try {
            while (!writer.is_cancelled() && !writer.is_reader_dropped()) {
                auto chunk = take_chunk(source);
                if (chunk.empty()) {
                    if (!looping || !restart()) break;
                    chunk = take_chunk(source);
                    if (chunk.empty()) break;
                }
                if (!push(std::move(chunk))) break;
            }
        } catch (const std::exception& e) {
            diagnostics::logger("tiberlin::audio")->error("Audio file decode failed: {}", e.what());
        }
        writer.close();
    }
};

// Every decode thread, kept until joined: one that ended is joined by the
// next decode thread to start, the rest by stop_decode_threads. A start
// joins nothing itself: its caller may hold the engine lock. Never
// destroyed, so a start during the process's way out finds it still there.
class DecodeThreads {
public:
    void add(std::thread thread, StreamingPcmWriter canceller, util::ThreadEnds::Flag finished) {
        std::lock_guard lock(mutex_);
        entries_.push_back(Entry{std::move(thread), std::move(canceller), std::move(finished)});
    }
    // A decode thread's last step.
    void ended(const util::ThreadEnds::Flag& finished) { ends_.tell(finished); }
    // On a decode thread as it starts (never its own entry, not yet finished).
    void reap() {
        std::vector<Entry> done = take([](const Entry& e) { return e.finished->load(std::memory_order_acquire); });
        join_all(done);
    }
    void stop_all() {
        std::vector<Entry> all = take([](const Entry&) { return true; });
        // Cancelled first, so each thread waiting on a full queue wakes.
        std::vector<util::ThreadEnds::Ending> ending;
        ending.reserve(all.size());
        for (Entry& entry : all) {
            entry.canceller.cancel();
            ending.push_back(util::ThreadEnds::Ending{std::move(entry.thread), std::move(entry.finished)});
        }
        ends_.join_within(std::move(ending), file_stream::kStopWait);
    }

private:
    struct Entry {
        std::thread thread;
        StreamingPcmWriter canceller;
        util::ThreadEnds::Flag finished;
    };
    template <class Pred>
    std::vector<Entry> take(Pred pred) {
        std::vector<Entry> out;
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (pred(*it)) {
                out.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    static void join_all(std::vector<Entry>& entries) {
        for (Entry& entry : entries) {
            try {
                if (entry.thread.joinable()) entry.thread.join();
            } catch (const std::system_error&) {
                // Only a thread joining itself fails; no decode thread stops the others.
            }
        }
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
    util::ThreadEnds ends_;
};

DecodeThreads& decode_threads() {
    static auto* threads = new DecodeThreads();
    return *threads;
}

}  // namespace

Resampled::Resampled(std::unique_ptr<filedec::AudioFileDecoder> decoder, std::uint16_t channels,
                     std::uint32_t source_rate, std::uint32_t target_rate)
    : decoder_(std::move(decoder)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      ratio_(target_rate == 0 ? 1.0 : static_cast<double>(source_rate) / target_rate),
      cutoff_(std::min(source_rate == 0 ? 1.0 : static_cast<double>(target_rate) / source_rate, 1.0) * 0.94),
      passthrough_(ratio_ == 1.0),
      decoded_(std::max<std::size_t>(kDecodeSamples / channels_, 1) * channels_),
      out_frame_(channels_),
      out_index_(channels_) {
    if (!passthrough_) filter_ = build_filter(cutoff_);
}

std::span<const float> Resampled::filter_phase(std::size_t phase) const {
    if (filter_.empty() || phase >= kPhases) return {};
    return std::span<const float>(filter_).subspan(phase * kTaps, kTaps);
}

bool Resampled::pull_frame(float* dst) {
    if (decoded_pos_ == decoded_len_) {
        decoded_pos_ = decoded_len_ = 0;
        auto got = decoder_->read(decoded_);
        // A decode error ends the pass like the end of the file.
        if (!got || *got < channels_) return false;
        decoded_len_ = *got - *got % channels_;
    }
    std::copy_n(decoded_.data() + decoded_pos_, channels_, dst);
    decoded_pos_ += channels_;
    return true;
}

bool Resampled::compute_frame() {
    if (passthrough_) {
        if (ended_) return false;
        if (!pull_frame(out_frame_.data())) {
            ended_ = true;
            return false;
        }
        out_index_ = 0;
        return true;
    }

    if (ended_ && position_ >= static_cast<double>(pulled_)) return false;
    const auto whole = static_cast<std::int64_t>(std::floor(position_));
    while (!ended_ && static_cast<std::int64_t>(pulled_) <= whole + kLookAhead) {
        const std::size_t end = (history_start_ + (pulled_ - base_)) * channels_;
        history_.resize(end + channels_);
        if (!pull_frame(history_.data() + end)) {
            history_.resize(end);
            ended_ = true;
            if (position_ >= static_cast<double>(pulled_)) return false;
            break;
        }
        ++pulled_;
    }

    std::fill(out_frame_.begin(), out_frame_.end(), 0.0f);
    const auto phase =
        std::min<std::size_t>(static_cast<std::size_t>((position_ - static_cast<double>(whole)) * kPhases), kPhases - 1);
    const float* taps = filter_.data() + phase * kTaps;
    // Taps over frames outside the history (before the file, or already
    // discarded) contribute nothing.
    const std::int64_t first_frame = whole - kTapsBefore;
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(base_) - first_frame);
    const std::int64_t hi =
        std::min<std::int64_t>(static_cast<std::int64_t>(kTaps), static_cast<std::int64_t>(pulled_) - first_frame);
    for (std::int64_t i = lo; i < hi; ++i) {
        const auto t = static_cast<std::uint64_t>(first_frame + i);
        const float* frame = history_.data() + (history_start_ + (t - base_)) * channels_;
        const float tap = taps[i];
        for (std::size_t c = 0; c < channels_; ++c) out_frame_[c] += tap * frame[c];
    }

    position_ += ratio_;
    const auto keep_from = static_cast<std::int64_t>(std::floor(position_)) - kLookAhead;
    while (static_cast<std::int64_t>(base_) < keep_from && base_ < pulled_) {
        ++base_;
        ++history_start_;
    }
    if (history_start_ >= kHistorySlack) {
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_start_ * channels_));
        history_start_ = 0;
    }
    out_index_ = 0;
    return true;
}

std::optional<float> Resampled::next() {
    if (out_index_ >= channels_ && !compute_frame()) return std::nullopt;
    return out_frame_[out_index_++];
}

std::size_t Resampled::read(std::span<float> dst) {
    std::size_t n = 0;
    while (n < dst.size()) {
        if (out_index_ >= channels_ && !compute_frame()) break;
        const std::size_t take = std::min<std::size_t>(channels_ - out_index_, dst.size() - n);
        std::copy_n(out_frame_.data() + out_index_, take, dst.data() + n);
        out_index_ += take;
        n += take;
    }
    return n;
}

namespace file_stream {

Result<void> position_decoder(filedec::AudioFileDecoder& decoder, std::uint64_t start_ms) {
    if (start_ms == 0) return {};
    const std::uint64_t lead = std::min(start_ms, kSeekLeadMs);
    const std::uint64_t seek_ms = start_ms - lead;
    // Beyond about 292 years of nanoseconds: the end of any real file.
    const auto target = seek_ms > static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000)
                            ? std::chrono::nanoseconds::max()
                            : std::chrono::nanoseconds(static_cast<std::int64_t>(seek_ms) * 1'000'000);
    if (auto sought = decoder.seek(target); !sought) return fail("Cannot seek audio: " + sought.error());

    const std::uint16_t channels = std::max<std::uint16_t>(decoder.channels(), 1);
    std::uint64_t discard = static_cast<std::uint64_t>(channels) * (lead * decoder.sample_rate() / 1000);
    std::vector<float> scratch(std::max<std::size_t>(kDecodeSamples / channels, 1) * channels);
    while (discard > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(discard, scratch.size()));
        auto got = decoder.read(std::span<float>(scratch).first(want));
        if (!got || *got == 0) break;  // the file ended first
        discard -= std::min<std::uint64_t>(*got, discard);
    }
    return {};
}

Result<std::unique_ptr<filedec::AudioFileDecoder>> open(const std::filesystem::path& path, std::uint64_t start_ms) {
    errno = 0;
    auto file = filedec::RegularFile::open(path);
    if (!file) {
        const int error = errno;
        return fail("Cannot open audio: " + (error != 0 ? std::generic_category().message(error)
                                                         : std::string("not a regular file")));
    }
    auto inner = filedec::open_audio_file_decoder(file->fd());
    if (!inner) return fail("Cannot decode audio: " + inner.error());
    std::unique_ptr<filedec::AudioFileDecoder> decoder =
        std::make_unique<FileDecoder>(std::move(*file), std::move(*inner));
    if (auto positioned = position_decoder(*decoder, start_ms); !positioned) return fail(positioned.error());
    return decoder;
}

Result<Started> start(const std::filesystem::path& path, std::uint64_t start_ms, bool looping,
                      std::uint32_t target_rate) {
    if (PreparedStreams* ahead = PreparedStreamsScope::current()) {
        if (auto prepared = ahead->take_outcome({path.native(), start_ms, looping, target_rate}))
            return std::move(*prepared);
    }
    auto decoder = open(path, start_ms);
    if (!decoder) return fail(std::move(decoder.error()));
    return start(std::move(*decoder), path, looping, target_rate);
}

Result<Started> start(std::unique_ptr<filedec::AudioFileDecoder> decoder, const std::filesystem::path& path,
                      bool looping, std::uint32_t target_rate) {
    std::optional<std::uint64_t> duration_ms;
    if (auto total = decoder->total_duration(); total && total->count() >= 0) {
        duration_ms = static_cast<std::uint64_t>(total->count()) / 1'000'000;
    }
    const std::uint16_t channels = decoder->channels();
    const std::uint32_t source_rate = decoder->sample_rate();
    Resampled source(std::move(decoder), channels, source_rate, target_rate);

    auto queue = streaming_pcm_channel(StreamingPcmConfig{target_rate, channels, kQueueChunks});
    if (!queue) return fail(std::move(queue.error()));
    auto& [writer, reader] = *queue;

    // Queued before the thread exists, so playback can begin at once.
    if (auto first = take_chunk(source); !first.empty()) {
        if (auto pushed = writer.push(PcmChunk{std::move(first), target_rate, channels}); !pushed) {
            return fail(std::string(error_text(pushed.error())));
        }
    }
    try {
        StreamingPcmWriter canceller = writer.duplicate();
        util::ThreadEnds::Flag finished = util::ThreadEnds::make_flag();
        std::thread thread([job = DecodeThread{std::move(source), std::move(writer), path, channels, source_rate,
                                               target_rate, looping},
                            finished]() mutable {
            name_decode_thread("audio-file-decode");
            decode_threads().reap();
            {
                // The file is closed before the thread counts as finished:
                // a close can wait on the disk, a join of a finished thread not.
                DecodeThread running = std::move(job);
                running.run();
            }
            decode_threads().ended(finished);
        });
        decode_threads().add(std::move(thread), std::move(canceller), std::move(finished));
    } catch (const std::system_error& e) {
        return fail("Cannot start audio decoder: " + e.code().message());
    }
    return Started{std::move(reader), duration_ms};
}

void stop_decode_threads() { decode_threads().stop_all(); }

}  // namespace file_stream

}  // namespace tiberlin::audio
