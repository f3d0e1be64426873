#include "audio/file_stream.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/prepared_streams.hpp"
#include "diagnostics/logging.hpp"
#include "platform/filedec/regular_file.hpp"
#include "util/joiner.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::audio {

namespace filedec = platform::filedec;

namespace {

// Samples taken from the decoder per read (whole frames, at least one).
constexpr std::size_t kDecodeSamples = 8192;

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

// A looping stream's next pass: the file again from its very beginning,
// with the channel count of the first opening; none (logged) when it cannot
// be reopened.
Resampled::NextPass reopen_for_loops(std::filesystem::path path, std::uint16_t channels) {
    return [path = std::move(path), channels]() -> std::unique_ptr<filedec::AudioFileDecoder> {
        auto decoder = file_stream::open(path, 0);
        if (decoder && (*decoder)->channels() != channels) {
            decoder = fail(fmt::format("channel count changed from {} to {}", channels, (*decoder)->channels()));
        }
        if (!decoder) {
            diagnostics::logger("tiberlin::audio")->error("Audio loop reopen failed: {}", decoder.error());
            return nullptr;
        }
        return std::move(*decoder);
    };
}

struct DecodeThread {
    Resampled source;
    StreamingPcmWriter writer;
    std::uint16_t channels;
    std::uint32_t target_rate;

    void run() {
        try {
            while (!writer.is_cancelled() && !writer.is_reader_dropped()) {
                auto chunk = take_chunk(source);
                if (chunk.empty()) break;
                if (!writer.push(PcmChunk{std::move(chunk), target_rate, channels})) break;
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

Result<Resampled> Resampled::create(std::unique_ptr<filedec::AudioFileDecoder> decoder, std::uint16_t channels,
                                    std::uint32_t source_rate, std::uint32_t target_rate, NextPass next_pass) {
    channels = std::max<std::uint16_t>(channels, 1);
    std::optional<platform::filedec::Resampler> converter;
    // A rate of 0 passes through: the queue refuses it with its own words.
    if (source_rate != target_rate && source_rate != 0 && target_rate != 0) {
        auto made =
            platform::filedec::Resampler::create(channels, source_rate, target_rate, kDecodeSamples / channels + 1);
        if (!made) return fail("Cannot resample audio: " + made.error());
        converter.emplace(std::move(*made));
    }
    return Resampled(std::move(decoder), channels, std::move(converter), std::move(next_pass));
}

Resampled::Resampled(std::unique_ptr<filedec::AudioFileDecoder> decoder, std::uint16_t channels,
                     std::optional<platform::filedec::Resampler> converter, NextPass next_pass)
    : decoder_(std::move(decoder)),
      channels_(channels),
      converter_(std::move(converter)),
      next_pass_(std::move(next_pass)),
      decoded_(converter_ ? std::max<std::size_t>(kDecodeSamples / channels_, 1) * channels_ : 0) {}

std::size_t Resampled::decode(std::span<float> dst) {
    const std::size_t whole = dst.size() - dst.size() % channels_;
    if (whole == 0) return 0;
    auto got = decoder_->read(dst.first(whole));
    // A decode error ends the pass like the end of the file; a trailing
    // partial frame is dropped.
    if (!got || *got < channels_) return 0;
    pass_has_samples_ = true;
    return std::min(*got, whole) / channels_ * channels_;
}

bool Resampled::next_pass() {
    // A pass without a sample would loop for ever.
    if (!next_pass_ || !pass_has_samples_) return false;
    auto decoder = next_pass_();
    if (!decoder) return false;
    decoder_ = std::move(decoder);
    pass_has_samples_ = false;
    return true;
}

bool Resampled::refill() {
    while (!ended_) {
        if (!decoder_) {
            // The input is over: what the converter holds back, then the end.
            auto tail = converter_->flush();
            if (!tail || tail->empty()) break;
            pending_ = *tail;
        } else if (const std::size_t n = decode(decoded_)) {
            auto converted = converter_->convert(std::span<const float>(decoded_).first(n));
            if (!converted) break;
            pending_ = *converted;
        } else if (!next_pass()) {
            decoder_.reset();
        }
        if (!pending_.empty()) return true;
    }
    ended_ = true;
    return false;
}

std::size_t Resampled::read(std::span<float> dst) {
    std::size_t n = 0;
    if (!converter_) {
        while (!ended_ && dst.size() - n >= channels_) {
            if (const std::size_t got = decode(dst.subspan(n))) {
                n += got;
            } else if (!next_pass()) {
                ended_ = true;
            }
        }
        return n;
    }
    const std::size_t whole = dst.size() - dst.size() % channels_;
    while (n < whole) {
        if (pending_.empty() && !refill()) break;
        const std::size_t take = std::min(pending_.size(), whole - n);
        std::copy_n(pending_.begin(), take, dst.begin() + static_cast<std::ptrdiff_t>(n));
        pending_ = pending_.subspan(take);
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
    if (auto sought = decoder.seek(util::duration_from_ms(seek_ms)); !sought)
        return fail("Cannot seek audio: " + sought.error());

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
        return fail("Cannot open audio: " +
                    (error != 0 ? std::generic_category().message(error) : std::string("not a regular file")));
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
    auto resampled = Resampled::create(std::move(decoder), channels, source_rate, target_rate,
                                       looping ? reopen_for_loops(path, channels) : Resampled::NextPass{});
    if (!resampled) return fail(std::move(resampled.error()));
    Resampled& source = *resampled;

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
        std::thread thread(
            [job = DecodeThread{std::move(source), std::move(writer), channels, target_rate}, finished]() mutable {
                // Linux keeps 15 characters of a thread's name.
                pthread_setname_np(pthread_self(), "audio-file-deco");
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
