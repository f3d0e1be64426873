/*
 * Takes interleaved audio blocks from render callbacks and writes them to WAV files, and writes
 * playback events as JSON lines. Tap keeps one Recorder per label; record() copies a block into a
 * ring on the render thread, and the recorder's own thread in State::run() empties that ring to
 * disk. The two sides share only the ring and a few atomics, so a slow disk costs dropped blocks
 * and not a stalled callback. finish() refuses new blocks, lets the writer drain once more and
 * joins it, after which the header holds the real sizes. Events skip the ring and are written on
 * the calling thread.
 */
#include "audio/diag_tap.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tiberlin::audio::diag_tap {

namespace {

constexpr std::size_t kWriteBufferBytes = 8192;

const diagnostics::Log& tap_log() {
    static const diagnostics::Log log = diagnostics::logger("tiberlin::audio");
    return log;
}

// Writes all of `data` to `fd`, at `offset` when one is given; false on any
// failure.
bool write_all(int fd, const void* data, std::size_t size, std::optional<off_t> offset = std::nullopt) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Either call may write less than asked, so the loop goes on with the rest. Zero bytes
        // written counts as a failure, or the loop could spin for ever. pwrite leaves the file
        // position alone, so the offset has to be moved on by hand.
        const ssize_t n = offset ? ::pwrite(fd, p, size, *offset) : ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        if (offset) *offset += n;
    }
    return true;
}

// Opened without waiting: a FIFO nobody reads fails at once instead of
// holding the writer (and whoever joins it) until a reader comes.
int create_truncated(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // Back to blocking mode once open: on a full pipe a non-blocking write would fail with EAGAIN,
    // which write_all treats as an error.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Bytes gathered up to a fixed size before they go to the file.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferBytes); }

    int fd() const { return fd_.get(); }

    bool write(const void* data, std::size_t size) {
        // Flushing first keeps the bytes in order, also when a large block then bypasses the
        // buffer. With 8000 bytes held, 200 more would make 8200, over 8192, so the 8000 go out
        // and the 200 are kept. The buffer thus never outgrows its reserved size.
        if (buffer_.size() + size > kWriteBufferBytes && !flush()) return false;
        if (size >= kWriteBufferBytes) return write_all(fd_.get(), data, size);
        const auto* p = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }
    bool flush() {
        // The buffer is emptied even on failure, so lost bytes are not retried. Destruction does
        // not flush, so the owner must do it before letting go of the file.
        const bool ok = write_all(fd_.get(), buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

private:
    util::UniqueFd fd_;
    std::vector<unsigned char> buffer_;
};

std::int64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::uint64_t frames_of(std::size_t samples, std::uint16_t channels) {
    // A channel count of 0 is taken as 1, which avoids a division by zero.
    return samples / std::max<std::uint16_t>(channels, 1);
}

void write_floats(BufferedFile& file, std::span<const float> samples, bool& ok) {
    static_assert(sizeof(float) == 4);
    // WAV samples are little-endian: such a host writes its memory as it stands, others reorder
    // each sample's bytes.
    if constexpr (std::endian::native == std::endian::little) {
        ok = file.write(samples.data(), samples.size_bytes());
    } else {
        for (float s : samples) {
            auto bits = std::bit_cast<std::uint32_t>(s);
            const unsigned char le[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                         static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
            if (!(ok = file.write(le, 4))) return;
        }
    }
}

void put_u16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* at, std::uint32_t v) {
    put_u16(at, static_cast<std::uint16_t>(v));
    put_u16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

struct Tap::Recorders {
    // Guards the map only, not the recorders in it. The callback's side shares ownership, so
    // removing an entry does not pull a recorder from under a running record().
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Recorder>, std::less<>> entries;
};

struct Tap::Events {
    // Held while a line is written, so lines from different threads do not mix.
    std::mutex mutex;
    std::unique_ptr<BufferedFile> file;
};

std::optional<std::string> prefix_from_environment_value(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::string text(value);
    if (util::first_invalid_utf8(text) != std::string::npos) return std::nullopt;
    return text;
}

std::string sanitize_label(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size();) {
        const auto c = static_cast<unsigned char>(label[i]);
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out.push_back(ascii_alnum || c == '-' ? static_cast<char>(c) : '_');
        // A multi-byte character is one character: skip its continuation bytes.
        ++i;
        // A lead byte has already given its "_", so "Bü 1" becomes "B__1": one for the two bytes
        // of "ü", one for the space.
        if (c >= 0xC0) {
            while (i < label.size() && (static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::array<unsigned char, 44> write_wav_header(std::uint16_t channels, std::uint32_t sample_rate,
                                               std::uint32_t data_size) {
    std::array<unsigned char, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes: 44 - 8 = 36 bytes of header
    // plus the samples. The sum must fit 32 bits, which run() ensures by capping data_size.
    put_u32(h.data() + 4, data_size + 36);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 3);  // IEEE float
    put_u16(h.data() + 22, channels);
    put_u32(h.data() + 24, sample_rate);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
    put_u32(h.data() + 28, sample_rate * channels * 4u);
    put_u16(h.data() + 32, static_cast<std::uint16_t>(channels * 4u));
    put_u16(h.data() + 34, 32);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_size);
    return h;
}

struct Recorder::State {
    std::string path;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    // Sized before the writer starts and never resized, since both threads find their place as a
    // counter modulo its size. written - taken is the number of samples waiting, at most the
    // ring's size.
    std::vector<float> ring;
    // Samples written by the render thread and taken by the writer; both only grow.
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> taken{0};
    // Counted here by the render thread, which must not log; the writer reports them.
    std::atomic<std::uint64_t> dropped_frames{0};
    std::atomic<bool> finished{false};
    std::mutex mutex;  // the writer's wait, never the render thread's
    std::condition_variable wake;
    // Guarded by mutex; tells the writer to drain once more and leave.
    bool stop = false;
    std::thread writer;

    void run();
};

// The writer looks at the ring every few milliseconds: the render thread
// never signals it, so it never has to take a lock.
void Recorder::State::run() {
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), "diag-audio-tap-");
    const int fd = create_truncated(path);
    BufferedFile file(fd);
    // Without a usable file the loop still runs and moves taken on, so blocks are discarded
    // quietly instead of filling the ring and being reported as drops.
    bool ok = fd >= 0;
    if (ok) {
        // A placeholder with a data size of 0 holds the first 44 bytes, so samples can follow
        // before their total is known.
        const auto header = write_wav_header(channels, sample_rate, 0);
        ok = file.write(header.data(), header.size()) && file.flush();
    }
    std::uint64_t bytes = 0;
    std::uint64_t reported_drops = 0;
    while (true) {
        bool stopping = false;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return stop; });
            // Read before written is loaded, so a full drain always follows the stop, and blocks
            // published before finish() reach the file.
            stopping = stop;
        }
        // Acquire pairs with the release store in record(), making the samples below this count
        // visible here.
        const std::uint64_t end = written.load(std::memory_order_acquire);
        std::uint64_t at = taken.load(std::memory_order_relaxed);
        while (at < end) {
            const std::size_t offset = static_cast<std::size_t>(at % ring.size());
            // A run stops at the ring's end and the next starts at 0. With a ring of 8, at = 6 and
            // end = 11, it takes 2 samples from offset 6, then 3 from offset 0.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, ring.size() - offset));
            if (ok) write_floats(file, std::span<const float>(ring.data() + offset, n), ok);
            if (ok) bytes += n * sizeof(float);
            at += n;
        }
        // Released only after the samples have been copied out or discarded, because record() may
        // overwrite them from this moment.
        taken.store(at, std::memory_order_release);
        if (const std::uint64_t drops = dropped_frames.load(std::memory_order_relaxed); drops != reported_drops) {
            tap_log().warn("[diag-tap] dropped {} frames on '{}'", drops - reported_drops, path);
            reported_drops = drops;
        }
        if (stopping) break;
    }
    // After a failed write the header keeps its zero sizes.
    if (!ok || !file.flush()) return;
    // Capped so that adding the 36 header bytes cannot overflow the 32-bit RIFF size.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFF'FFFFu - 36));
    const auto final_header = write_wav_header(channels, sample_rate, size);
    if (!write_all(file.fd(), final_header.data(), final_header.size(), 0)) return;
    ::fsync(file.fd());
}

Recorder::Recorder(std::string path, std::uint16_t channels, std::uint32_t sample_rate, std::size_t capacity_frames)
    : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->channels = channels;
    state_->sample_rate = sample_rate;
    // At least one sample long even for zero frames or channels, so the modulo never divides by
    // zero.
    state_->ring.assign(std::max<std::size_t>(capacity_frames, 1) * std::max<std::uint16_t>(channels, 1), 0.0f);
    // Started last, when all that run() reads is set. The raw pointer stays valid because the
    // destructor joins the thread before State is freed.
    state_->writer = std::thread([state = state_.get()] { state->run(); });
}

Recorder::~Recorder() { finish(); }

void Recorder::record(std::span<const float> samples) noexcept {
    State& s = *state_;
    if (s.finished.load(std::memory_order_acquire)) return;
    // Relaxed is enough as only record() changes this counter; that needs one recording thread at
    // a time.
    const std::uint64_t at = s.written.load(std::memory_order_relaxed);
    // With a ring of 8, written = 11 and taken = 6, 5 samples wait: a block of 3 fits, one of 4 is
    // dropped whole. A block larger than the ring never fits. Acquire ensures the writer is done
    // with the space being reused.
    if (at + samples.size() - s.taken.load(std::memory_order_acquire) > s.ring.size()) {
        s.dropped_frames.fetch_add(frames_of(samples.size(), s.channels), std::memory_order_relaxed);
        return;
    }
    const std::size_t offset = static_cast<std::size_t>(at % s.ring.size());
    // The part that fits before the ring's end; the rest, possibly nothing, goes to its start.
    const std::size_t first = std::min(samples.size(), s.ring.size() - offset);
    std::copy_n(samples.data(), first, s.ring.data() + offset);
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), s.ring.data());
    // Publishes the block only once it is fully copied.
    s.written.store(at + samples.size(), std::memory_order_release);
}

void Recorder::finish() {
    // Already joined, so a second call, such as the destructor's, does nothing.
    if (!state_->writer.joinable()) return;
    // Set before stop, so new blocks are turned away before the last drain.
    state_->finished.store(true, std::memory_order_release);
    {
        // Under the mutex, so the change cannot fall between the writer's test of stop and its
        // sleep, where the wake-up would be missed.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->writer.join();
}

Tap::Tap(std::optional<std::string> prefix)
    : prefix_(std::move(prefix)), recorders_(std::make_unique<Recorders>()), events_(std::make_unique<Events>()) {}

std::shared_ptr<Recorder> Tap::recorder(std::string_view label, std::uint16_t channels, std::uint32_t sample_rate) {
    if (!prefix_) return nullptr;
    // An earlier recorder of this label must be done with the file before a new one truncates it.
    finalize_stream(label);
    // Two seconds of the device's audio in the ring.
    auto made = std::make_shared<Recorder>(*prefix_ + "." + sanitize_label(label) + ".wav", channels, sample_rate,
                                           std::size_t{2} * std::max<std::uint32_t>(sample_rate, 1));
    std::lock_guard lock(recorders_->mutex);
    recorders_->entries.insert_or_assign(std::string(label), made);
    return made;
}

Tap::~Tap() { finalize(); }

Tap& Tap::process() {
    // Leaked on purpose: render threads may still record while the process exits.
    static Tap* const tap = [] {
        auto prefix = prefix_from_environment_value(std::getenv(kEnvironmentVariable));
        if (prefix) {
            tap_log().warn("[diag-tap] ENABLED \xE2\x80\x94 recording emitted audio to '{}.*' (development diagnostic)",
                           *prefix);
        }
        return new Tap(std::move(prefix));
    }();
    return *tap;
}

void Tap::event(const json::Value& value) {
    if (!prefix_) return;
    try {
        json::Value::Object record;
        record.emplace("t", json::Value(static_cast<long long>(wall_clock_ms())));
        // A member of the value that is itself named "t" replaces the time stamp.
        if (const auto* members = value.as_object()) {
            for (const auto& [name, member] : *members) record.insert_or_assign(name, member);
        }
        std::string line = json::dump(json::Value(std::move(record)));
        line.push_back('\n');

        // Taken only after the line is built, so other threads wait just for the file.
        std::lock_guard lock(events_->mutex);
        if (!events_->file) {
            const int fd = create_truncated(*prefix_ + ".events.jsonl");
            if (fd < 0) return;  // the next event tries again
            events_->file = std::make_unique<BufferedFile>(fd);
        }
        events_->file->write(line.data(), line.size());
        // Flushed per event, so each line reaches the file without waiting for the buffer to fill.
        // Write errors are ignored.
        events_->file->flush();
    } catch (...) {
        // A diagnostic never fails its caller.
    }
}

void Tap::finalize_stream(std::string_view label) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard lock(recorders_->mutex);
        if (auto it = recorders_->entries.find(label); it != recorders_->entries.end()) {
            // Taken out under the lock but finished after it, since finish() waits for the disk.
            // Two calls for one label cannot both get the recorder.
            recorder = std::move(it->second);
            recorders_->entries.erase(it);
        }
    }
    if (recorder) recorder->finish();
}

void Tap::finalize() {
    std::map<std::string, std::shared_ptr<Recorder>, std::less<>> recorders;
    {
        std::lock_guard lock(recorders_->mutex);
        // Emptying the map in one step keeps the lock short; the recorders are then finished one
        // after another.
        recorders.swap(recorders_->entries);
    }
    for (auto& [label, recorder] : recorders) recorder->finish();
}

void event(const json::Value& value) { Tap::process().event(value); }

void finalize() { Tap::process().finalize(); }

json::Value voice_start_event(std::string_view key, std::string_view path, std::uint64_t offset_ms, bool loop,
                              std::string_view device_fp, std::string_view bus_id, float delay_ms) {
    // Only builds the value; Tap::event() adds the time and writes it.
    return json::Value::object({
        {"kind", "voice_start"},
        {"key", key},
        {"path", path},
        {"offset_ms", offset_ms},
        {"loop", loop},
        {"device_fp", device_fp},
        {"bus_id", bus_id},
        {"delay_ms", delay_ms},
    });
}

}  // namespace tiberlin::audio::diag_tap
