#include "audio/streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tiberlin::audio {

// What both ends share. The queue is a ring of `capacity_chunks` slots made
// at creation, so pushing and taking only swap chunks in and out of slots.
// `tail` counts chunks pushed (written by the producer), `head` chunks taken
// (written by the reader); everything the reader touches is atomic.
struct StreamingPcmShared {
    explicit StreamingPcmShared(std::size_t capacity) : slots(capacity) {}

    // Between the producer's handles (a duplicate may push too); never the reader's.
    std::mutex push_mutex;
    std::vector<PcmChunk> slots;
    std::atomic<std::size_t> head{0};
    std::atomic<std::size_t> tail{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> reader_alive{true};
    // Bumped whenever a waiting push may go on: room freed, cancelled,
    // closed or reader gone. A push waits for it to change.
    std::atomic<std::uint32_t> wake{0};

    void wake_producer() noexcept {
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_all();
    }
};

Result<void> StreamingPcmConfig::validate() const {
    if (sample_rate == 0) return fail("StreamingPcmConfig sample_rate must be > 0");
    if (channels == 0) return fail("StreamingPcmConfig channels must be > 0");
    if (capacity_chunks == 0) return fail("StreamingPcmConfig capacity_chunks must be > 0");
    return {};
}

std::string stream_rate_mismatch(std::uint32_t stream_rate, std::uint32_t device_rate) {
    return fmt::format("Stream sample rate {} Hz differs from the device rate {} Hz", stream_rate, device_rate);
}

std::string_view error_text(StreamingPcmError error) {
    // In the enumeration's order.
    constexpr std::string_view kTexts[] = {"stream cancelled", "reader dropped", "sample rate mismatch",
                                           "channel count mismatch"};
    static_assert(std::size(kTexts) == static_cast<std::size_t>(StreamingPcmError::ChannelCountMismatch) + 1);
    return kTexts[static_cast<int>(error)];
}

Result<std::pair<StreamingPcmWriter, StreamingPcmReader>> streaming_pcm_channel(const StreamingPcmConfig& config) {
    if (auto valid = config.validate(); !valid) return fail(std::move(valid.error()));
    std::shared_ptr<StreamingPcmShared> shared;
    try {
        shared = std::make_shared<StreamingPcmShared>(config.capacity_chunks);
    } catch (const std::bad_alloc&) {
        return fail("StreamingPcmConfig capacity_chunks is too large");
    } catch (const std::length_error&) {
        return fail("StreamingPcmConfig capacity_chunks is too large");
    }
    return std::pair{StreamingPcmWriter(shared, config), StreamingPcmReader(shared, config)};
}

// ---- Writer -----------------------------------------------------------------

StreamingPcmWriter::StreamingPcmWriter(std::shared_ptr<StreamingPcmShared> shared, StreamingPcmConfig config)
    : shared_(std::move(shared)), config_(config) {}

StreamingPcmWriter& StreamingPcmWriter::operator=(StreamingPcmWriter&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        config_ = other.config_;
    }
    return *this;
}

StreamingPcmWriter::~StreamingPcmWriter() { release(); }

void StreamingPcmWriter::release() {
    if (!shared_) return;
    if (!shared_->cancelled.load(std::memory_order_acquire)) shared_->closed.store(true, std::memory_order_release);
    shared_->wake_producer();
    shared_.reset();
}

StreamingPcmWriter StreamingPcmWriter::duplicate() const { return StreamingPcmWriter(shared_, config_); }

std::expected<void, StreamingPcmError> StreamingPcmWriter::push(PcmChunk chunk) {
    if (chunk.sample_rate != config_.sample_rate) return std::unexpected(StreamingPcmError::SampleRateMismatch);
    if (chunk.channels != config_.channels) return std::unexpected(StreamingPcmError::ChannelCountMismatch);
    // A writer that was moved from has no stream left to push into.
    if (!shared_) return std::unexpected(StreamingPcmError::Cancelled);
    auto& s = *shared_;
    std::lock_guard lock(s.push_mutex);
    while (true) {
        const std::uint32_t seen = s.wake.load(std::memory_order_acquire);
        if (s.cancelled.load(std::memory_order_acquire)) return std::unexpected(StreamingPcmError::Cancelled);
        if (!s.reader_alive.load(std::memory_order_acquire)) return std::unexpected(StreamingPcmError::ReaderDropped);
        const std::size_t tail = s.tail.load(std::memory_order_relaxed);
        if (tail - s.head.load(std::memory_order_acquire) < s.slots.size()) {
            // The slot may hold a chunk the reader played out; it leaves in
            // `chunk` and is freed here, on the producer's thread.
            std::swap(s.slots[tail % s.slots.size()], chunk);
            s.tail.store(tail + 1, std::memory_order_release);
            return {};
        }
        s.wake.wait(seen, std::memory_order_acquire);
    }
}

void StreamingPcmWriter::close() {
    if (!shared_) return;
    shared_->closed.store(true, std::memory_order_release);
    shared_->wake_producer();
}

void StreamingPcmWriter::cancel() {
    if (!shared_) return;
    shared_->cancelled.store(true, std::memory_order_release);
    shared_->wake_producer();
}

bool StreamingPcmWriter::is_cancelled() const {
    return shared_ && shared_->cancelled.load(std::memory_order_acquire);
}

bool StreamingPcmWriter::is_reader_dropped() const {
    return shared_ && !shared_->reader_alive.load(std::memory_order_acquire);
}

// ---- Reader -----------------------------------------------------------------

StreamingPcmReader::StreamingPcmReader(std::shared_ptr<StreamingPcmShared> shared, StreamingPcmConfig config)
    : shared_(std::move(shared)), config_(config) {}

StreamingPcmReader& StreamingPcmReader::operator=(StreamingPcmReader&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        config_ = other.config_;
        current_ = std::move(other.current_);
        has_current_ = std::exchange(other.has_current_, false);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

StreamingPcmReader::~StreamingPcmReader() { release(); }

void StreamingPcmReader::release() {
    if (!shared_) return;
    shared_->reader_alive.store(false, std::memory_order_release);
    shared_->wake_producer();
    shared_.reset();
}

bool StreamingPcmReader::take_next_chunk() {
    bool took = false;
    if (shared_) {
        auto& s = *shared_;
        const std::size_t head = s.head.load(std::memory_order_relaxed);
        const std::size_t tail = s.tail.load(std::memory_order_acquire);
        if (head != tail) {
            // The played-out chunk's storage goes into the freed slot.
            std::swap(current_, s.slots[head % s.slots.size()]);
            s.head.store(head + 1, std::memory_order_release);
            // A waiting producer saw the queue full and pushes nothing
            // until woken, so the count passes half on its way down: waking
            // it there, not at every chunk, keeps the system call off most
            // audio callbacks while half the queue still covers its refill.
            if (tail - (head + 1) == s.slots.size() / 2) s.wake_producer();
            took = true;
        }
    }
    has_current_ = took;
    position_ = 0;
    return took;
}

std::size_t StreamingPcmReader::read_samples(std::span<float> dst) {
    const std::size_t wanted = dst.size();
    std::size_t filled = 0;
    while (filled < wanted) {
        if (has_current_ && position_ < current_.samples.size()) {
            const std::size_t n = std::min(wanted - filled, current_.samples.size() - position_);
            std::memcpy(dst.data() + filled, current_.samples.data() + position_, n * sizeof(float));
            filled += n;
            position_ += n;
            continue;
        }
        // An empty chunk ends this call like an empty queue does.
        if (!take_next_chunk() || current_.samples.empty()) {
            std::fill(dst.begin() + static_cast<std::ptrdiff_t>(filled), dst.end(), 0.0f);
            return filled;
        }
    }
    return wanted;
}

bool StreamingPcmReader::is_end_of_stream() const {
    if (!shared_) return true;
    auto& s = *shared_;
    // Finished first: every chunk pushed before the end is then counted in tail.
    const bool finished = s.closed.load(std::memory_order_acquire) || s.cancelled.load(std::memory_order_acquire);
    return finished && !has_current_ &&
           s.head.load(std::memory_order_relaxed) == s.tail.load(std::memory_order_acquire);
}

}  // namespace tiberlin::audio
