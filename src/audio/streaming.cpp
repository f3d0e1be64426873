#include "audio/streaming.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tiberlin::audio {

// What both ends share. The queue is a ring of `capacity_chunks` slots made
// at creation, so pushing and taking only swap chunks in and out of slots.
struct StreamingPcmShared {
    explicit StreamingPcmShared(std::size_t capacity) : slots(capacity) {}

    std::mutex mutex;
    // Waited on only by a producer waiting for room.
    std::condition_variable room;
    std::vector<PcmChunk> slots;
    std::size_t head = 0;  // the oldest queued chunk
    std::size_t queued = 0;
    bool closed = false;
    bool cancelled = false;
    bool reader_alive = true;
};

Result<void> StreamingPcmConfig::validate() const {
    if (sample_rate == 0) return fail("StreamingPcmConfig sample_rate must be > 0");
    if (channels == 0) return fail("StreamingPcmConfig channels must be > 0");
    if (capacity_chunks == 0) return fail("StreamingPcmConfig capacity_chunks must be > 0");
    return {};
}

std::string_view error_text(StreamingPcmError error) {
    switch (error) {
        case StreamingPcmError::Cancelled:
            return "stream cancelled";
        case StreamingPcmError::ReaderDropped:
            return "reader dropped";
        case StreamingPcmError::SampleRateMismatch:
            return "sample rate mismatch";
        case StreamingPcmError::ChannelCountMismatch:
            return "channel count mismatch";
    }
    return "stream error";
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
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed && !shared_->cancelled) shared_->closed = true;
    }
    shared_->room.notify_all();
    shared_.reset();
}

StreamingPcmWriter StreamingPcmWriter::duplicate() const { return StreamingPcmWriter(shared_, config_); }

std::expected<void, StreamingPcmError> StreamingPcmWriter::push(PcmChunk chunk) {
    if (chunk.sample_rate != config_.sample_rate) return std::unexpected(StreamingPcmError::SampleRateMismatch);
    if (chunk.channels != config_.channels) return std::unexpected(StreamingPcmError::ChannelCountMismatch);
    // A writer that was moved from has no stream left to push into.
    if (!shared_) return std::unexpected(StreamingPcmError::Cancelled);
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    while (true) {
        if (s.cancelled) return std::unexpected(StreamingPcmError::Cancelled);
        if (!s.reader_alive) return std::unexpected(StreamingPcmError::ReaderDropped);
        if (s.queued < s.slots.size()) {
            // The slot may hold a chunk the reader played out; it leaves in
            // `chunk` and is freed here, on the producer's thread.
            std::swap(s.slots[(s.head + s.queued) % s.slots.size()], chunk);
            ++s.queued;
            lock.unlock();
            s.room.notify_one();
            return {};
        }
        s.room.wait(lock);
    }
}

void StreamingPcmWriter::close() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->room.notify_all();
}

void StreamingPcmWriter::cancel() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->room.notify_all();
}

bool StreamingPcmWriter::is_cancelled() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelled;
}

bool StreamingPcmWriter::is_reader_dropped() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return !shared_->reader_alive;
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
    {
        std::lock_guard lock(shared_->mutex);
        shared_->reader_alive = false;
    }
    shared_->room.notify_all();
    shared_.reset();
}

bool StreamingPcmReader::take_next_chunk() {
    bool took = false;
    if (shared_) {
        auto& s = *shared_;
        std::lock_guard lock(s.mutex);
        if (s.queued > 0) {
            // The played-out chunk's storage goes into the freed slot.
            std::swap(current_, s.slots[s.head]);
            s.head = (s.head + 1) % s.slots.size();
            --s.queued;
            took = true;
        }
    }
    if (took) shared_->room.notify_one();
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
    std::lock_guard lock(shared_->mutex);
    return shared_->queued == 0 && !has_current_ && (shared_->closed || shared_->cancelled);
}

}  // namespace tiberlin::audio
