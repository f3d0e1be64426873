#include "platform/sinkio/output.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/devio/render_core.hpp"
#include "platform/sinkio/converter.hpp"

namespace tiberlin::platform::sinkio {

namespace {

constexpr std::uint32_t kMostChannels = 32;
constexpr std::size_t kConvertFrames = 1024;
constexpr auto kFeedPeriod = std::chrono::milliseconds(4);

// A quarter of a second of output, at least a few feed periods of any rate.
std::size_t ring_frames_for(std::uint32_t rate) { return std::max<std::size_t>(rate / 4, 4096); }

}  // namespace

struct PlayerCore {
    PlayerCore(std::uint32_t rate, std::uint16_t channels, std::size_t frames, std::weak_ptr<MixerCore> owner)
        : output_rate(rate),
          output_channels(channels),
          ring_frames(frames),
          ring(frames * channels, 0.0f),
          converter(rate, channels),
          scratch(kConvertFrames * channels, 0.0f),
          mixer(std::move(owner)) {}

    const std::uint32_t output_rate;
    const std::uint16_t output_channels;
    const std::size_t ring_frames;

    // Between the controlling thread and the feeding thread.
    std::mutex mutex;
    std::condition_variable answered;
    std::deque<std::unique_ptr<Source>> pending;
    std::optional<std::chrono::nanoseconds> seek_request;
    std::uint64_t seek_serial = 0;
    std::uint64_t answered_serial = 0;
    Result<void> seek_answer;

    // The feeding thread's own.
    std::unique_ptr<Source> current;

    // Converted frames: the feeding thread writes at `written`, the audio
    // callback reads at `read`. A seek's flush moves `read` from the feeding
    // thread: the callback advances it only by compare-and-swap, so frames
    // it copied across a flush are not counted, and `copying` tells the
    // feeding thread when the callback may still read the flushed slots.
    std::vector<float> ring;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<bool> copying{false};
    // Where the last seek put the player: its media position and the ring
    // frame it starts at. Written by the feeding thread, the generation odd
    // while it changes them.
    std::atomic<std::uint64_t> seek_generation{0};
    std::atomic<std::int64_t> base_ns{0};
    std::atomic<std::uint64_t> base_read{0};

    std::atomic<float> volume{1.0f};
    // The callback's own: the volume as it ramps to the one last set.
    devio::GainRamp gain;
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    // Sources appended and not yet decoded to their end.
    std::atomic<std::size_t> sources{0};

    FormatConverter converter;
    std::vector<float> scratch;
    std::weak_ptr<MixerCore> mixer;

    std::size_t buffered() const { return static_cast<std::size_t>(written.load() - read.load()); }

    // The feeding thread's source: the current one, else the next queued,
    // which the converter then reads; false when nothing is queued.
    bool take_current() {
        if (current) return true;
        std::lock_guard lock(mutex);
        if (pending.empty()) return false;
        current = std::move(pending.front());
        pending.pop_front();
        converter.reset(current.get());
        return true;
    }
};

// The players the audio callback mixes, as one published whole.
struct PlayerList {
    std::vector<std::shared_ptr<PlayerCore>> players;
};

struct MixerCore {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;

    // The callback's list is its own; a new one is handed over through
    // `next_list` and the one it replaces comes back through `retired_list`
    // to be freed off the audio thread. The callback takes a new list only
    // once the last retired one was collected, so it never waits or frees.
    PlayerList* audio_list = nullptr;
    std::atomic<PlayerList*> next_list{nullptr};
    std::atomic<PlayerList*> retired_list{nullptr};

    mutable std::mutex feed_mutex;
    std::condition_variable feed_wake;
    bool stopping = false;
    bool poked = false;
    std::vector<std::shared_ptr<PlayerCore>> players;
    std::thread feeder;

    void poke() {
        {
            std::lock_guard lock(feed_mutex);
            poked = true;
        }
        feed_wake.notify_one();
    }

    ~MixerCore() {
        // No callback runs any more: the lists are nobody's but ours.
        delete audio_list;
        delete next_list.exchange(nullptr);
        delete retired_list.exchange(nullptr);
    }

    // Frees the list the callback gave back, if any.
    void collect_retired() { delete retired_list.exchange(nullptr, std::memory_order_acq_rel); }

    // Called with feed_mutex held. A list the callback never took is freed
    // here; the rest on the callback's return of them.
    void publish() {
        collect_retired();
        delete next_list.exchange(new PlayerList{players}, std::memory_order_acq_rel);
    }

    // The audio callback of an output with a stream of its own: the sum,
    // finished for the device.
    void render(std::span<float> out) noexcept {
        mix(out);
        devio::finish_block(out);
    }

    // The players' sum into `out`, not yet finished: a device stream that
    // mixes this output in adds its own voices before it finishes the block.
    // No lock, no allocation, no wait.
    void mix(std::span<float> out) noexcept {
        std::fill(out.begin(), out.end(), 0.0f);
        if (retired_list.load(std::memory_order_acquire) == nullptr) {
            if (PlayerList* next = next_list.exchange(nullptr, std::memory_order_acq_rel)) {
                retired_list.store(audio_list, std::memory_order_release);
                audio_list = next;
            }
        }
        if (audio_list == nullptr) return;
        const std::size_t frames = out.size() / std::max<std::uint16_t>(channels, 1);
        for (const auto& player : audio_list->players) {
            if (player->stopped.load(std::memory_order_relaxed) || player->paused.load(std::memory_order_relaxed))
                continue;
            devio::GainRamp& gain = player->gain;
            gain.aim(player->volume.load(std::memory_order_relaxed), devio::gain_ramp_frames(rate));
            player->copying.store(true);
            const std::uint64_t read = player->read.load();
            const std::uint64_t available = player->written.load(std::memory_order_acquire) - read;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, frames));
            const std::size_t ring_channels = player->output_channels;
            std::size_t at = static_cast<std::size_t>(read % player->ring_frames);
            for (std::size_t f = 0; f < n; ++f) {
                const float* in = player->ring.data() + at * ring_channels;
                float* dst = out.data() + f * channels;
                const float volume = gain.next();
                for (std::size_t c = 0; c < ring_channels; ++c) dst[c] += in[c] * volume;
                if (++at == player->ring_frames) at = 0;
            }
            // A seek that flushed the ring meanwhile wins.
            std::uint64_t expected = read;
            player->read.compare_exchange_strong(expected, read + n);
            player->copying.store(false);
        }
    }

    // Starts the feeding thread; false when the system has none to give.
    bool start_feeding() {
        try {
            feeder = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void answer_seek(PlayerCore& player, std::uint64_t serial, Result<void> answer) {
        {
            std::lock_guard lock(player.mutex);
            player.answered_serial = serial;
            player.seek_answer = std::move(answer);
        }
        player.answered.notify_all();
    }

    Result<void> seek(PlayerCore& player, std::chrono::nanoseconds position) {
        if (!player.take_current()) return fail("nothing is queued to seek in");
        if (auto moved = player.current->seek(position); !moved) return moved;
        player.converter.reset(player.current.get());
        const std::uint64_t from = player.written.load();
        player.seek_generation.fetch_add(1);
        player.read.store(from);
        player.base_read.store(from);
        player.base_ns.store(position.count());
        player.seek_generation.fetch_add(1);
        // A copy that began before the flush may still read the slots the
        // next fill writes; it is one block at most.
        while (player.copying.load()) std::this_thread::yield();
        return {};
    }

    // At most one ring's worth per pass: a device that drains as fast as the
    // ring fills must not hold the feeding thread on one player while a seek
    // or another player waits for its turn.
    void fill(PlayerCore& player) {
        std::size_t budget = player.ring_frames;
        while (budget > 0 && !player.stopped.load()) {
            const std::size_t free = std::min(budget, player.ring_frames - player.buffered());
            if (free == 0 || !player.take_current()) return;
            const std::size_t want = std::min(free, kConvertFrames);
            budget -= want;
            const std::size_t got =
                player.converter.convert(std::span<float>(player.scratch).first(want * player.output_channels));
            std::uint64_t written = player.written.load(std::memory_order_relaxed);
            for (std::size_t f = 0; f < got; ++f) {
                const std::size_t at = static_cast<std::size_t>((written + f) % player.ring_frames);
                std::copy_n(player.scratch.data() + f * player.output_channels, player.output_channels,
                            player.ring.data() + at * player.output_channels);
            }
            player.written.store(written + got, std::memory_order_release);
            if (player.converter.exhausted()) {
                player.current.reset();
                // A stop may have zeroed the count meanwhile.
                std::size_t left = player.sources.load();
                while (left > 0 && !player.sources.compare_exchange_weak(left, left - 1)) {
                }
            }
        }
    }

    void answer_seek_request(PlayerCore& player) {
        std::optional<std::chrono::nanoseconds> request;
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(player.mutex);
            request = std::exchange(player.seek_request, std::nullopt);
            serial = player.seek_serial;
        }
        if (request) answer_seek(player, serial, seek(player, *request));
    }

    void run() {
        pthread_setname_np(pthread_self(), "sinkio-feed");
        while (true) {
            std::vector<std::shared_ptr<PlayerCore>> work;
            {
                std::unique_lock lock(feed_mutex);
                feed_wake.wait_for(lock, kFeedPeriod, [this] { return stopping || poked; });
                if (stopping) return;
                poked = false;
                collect_retired();
                const auto before = players.size();
                std::erase_if(players, [](const auto& player) { return player->stopped.load(); });
                if (players.size() != before) publish();
                work = players;
            }
            // Seeks first: a caller waits for each answer, and must not wait
            // behind the other players' decoding.
            for (const auto& player : work) {
                if (!player->stopped.load()) answer_seek_request(*player);
            }
            for (const auto& player : work) {
                if (!player->stopped.load()) fill(*player);
            }
        }
    }
};

Player::Player(std::shared_ptr<PlayerCore> core) : core_(std::move(core)) {}

Player::~Player() { stop(); }

void Player::append(std::unique_ptr<Source> source) {
    if (!source) return;
    core_->sources.fetch_add(1);
    {
        std::lock_guard lock(core_->mutex);
        core_->pending.push_back(std::move(source));
    }
    if (auto mixer = core_->mixer.lock()) mixer->poke();
}

void Player::pause() { core_->paused.store(true); }
void Player::play() { core_->paused.store(false); }
bool Player::is_paused() const { return core_->paused.load(); }

void Player::stop() {
    if (core_->stopped.exchange(true)) return;
    std::deque<std::unique_ptr<Source>> dropped;
    {
        std::lock_guard lock(core_->mutex);
        dropped.swap(core_->pending);
    }
    core_->sources.store(0);
    if (auto mixer = core_->mixer.lock()) mixer->poke();
}

void Player::set_volume(float volume) { core_->volume.store(std::isfinite(volume) ? volume : 0.0f); }
Result<void> Player::try_seek(std::chrono::nanoseconds position) {
    auto mixer = core_->mixer.lock();
    if (!mixer) return fail("the output is closed");
    if (core_->stopped.load()) return fail("the player is stopped");
    std::unique_lock lock(core_->mutex);
    const std::uint64_t serial = ++core_->seek_serial;
    core_->seek_request = position;
    lock.unlock();
    mixer->poke();
    mixer.reset();
    lock.lock();
    if (!core_->answered.wait_for(lock, kSeekAnswerTimeout, [&] { return core_->answered_serial >= serial; })) {
        if (core_->seek_serial == serial) core_->seek_request.reset();
        return fail(fmt::format("the player's audio thread did not answer the seek within {} ms",
                                kSeekAnswerTimeout.count()));
    }
    return core_->seek_answer;
}

std::chrono::nanoseconds Player::get_pos() const {
    // The seek's base and the frames read since, from one seek.
    std::uint64_t played = 0;
    std::int64_t base_ns = 0;
    for (;;) {
        const std::uint64_t generation = core_->seek_generation.load();
        if (generation % 2 == 0) {
            base_ns = core_->base_ns.load();
            const std::uint64_t from = core_->base_read.load();
            const std::uint64_t read = core_->read.load();
            if (core_->seek_generation.load() == generation) {
                played = read >= from ? read - from : 0;
                break;
            }
        }
        std::this_thread::yield();
    }
    const auto rate = static_cast<std::uint64_t>(core_->output_rate);
    const auto since = static_cast<std::int64_t>(played / rate * 1'000'000'000ULL + played % rate * 1'000'000'000ULL / rate);
    return std::chrono::nanoseconds(base_ns + since);
}

bool Player::empty() const {
    if (core_->stopped.load()) return true;
    return core_->sources.load() == 0 && core_->buffered() == 0;
}

Result<std::unique_ptr<Output>> Output::open(devio::Device& device, devio::StreamErrorCallback on_error) {
    std::optional<devio::OutputConfig> config = devio::preferred_output_config(device);
    if (!config) {
        auto fallback = device.default_output_config();
        if (!fallback) return fail(fallback.error().message);
        if (fallback->sample_format != devio::SampleFormat::F32)
            return fail(fmt::format("unsupported sample format {}", devio::sample_format_name(fallback->sample_format)));
        config = *fallback;
    }

    auto made = open_mixed_in(config->sample_rate, config->channels);
    if (!made) return made;
    std::unique_ptr<Output> output = std::move(*made);
    auto stream = device.build_output_stream(
        devio::OutputStreamConfig{config->channels, config->sample_rate, std::nullopt},
        [mixer = output->mixer_](std::span<float> out) { mixer->render(out); },
        [on_error = std::move(on_error)](const devio::DevioError& error) mutable {
            if (on_error) on_error(error);
        });
    if (!stream) return fail(stream.error().message);
    if (auto started = (*stream)->play(); !started) return fail(started.error().message);
    output->stream_ = std::move(*stream);
    return output;
}

Result<std::unique_ptr<Output>> Output::open_mixed_in(std::uint32_t sample_rate, std::uint32_t channels) {
    if (channels == 0 || channels > kMostChannels || sample_rate == 0)
        return fail(fmt::format("unsupported output configuration of {} channels at {} Hz", channels, sample_rate));
    auto mixer = std::make_shared<MixerCore>();
    mixer->rate = sample_rate;
    mixer->channels = static_cast<std::uint16_t>(channels);
    if (!mixer->start_feeding()) return fail("cannot start the feeding thread");
    std::unique_ptr<Output> output(new Output());
    output->mixer_ = std::move(mixer);
    return output;
}

std::function<void(std::span<float>)> Output::renderer() const {
    return [mixer = mixer_](std::span<float> out) { mixer->mix(out); };
}

Output::~Output() {
    if (!mixer_) return;
    {
        std::lock_guard lock(mixer_->feed_mutex);
        mixer_->stopping = true;
    }
    mixer_->feed_wake.notify_all();
    if (mixer_->feeder.joinable()) mixer_->feeder.join();
    // No callback runs once the stream is gone.
    stream_.reset();
}

std::uint32_t Output::sample_rate() const { return mixer_->rate; }
std::uint16_t Output::channels() const { return mixer_->channels; }

std::unique_ptr<Player> Output::connect_new() {
    auto core = std::make_shared<PlayerCore>(mixer_->rate, mixer_->channels, ring_frames_for(mixer_->rate), mixer_);
    {
        std::lock_guard lock(mixer_->feed_mutex);
        mixer_->players.push_back(core);
        mixer_->publish();
    }
    return std::make_unique<Player>(std::move(core));
}

std::size_t Output::player_count() const {
    std::lock_guard lock(mixer_->feed_mutex);
    return static_cast<std::size_t>(
        std::count_if(mixer_->players.begin(), mixer_->players.end(), [](const auto& p) { return !p->stopped.load(); }));
}

bool Output::wait_until_buffered(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        bool ready = true;
        {
            std::lock_guard lock(mixer_->feed_mutex);
            for (const auto& player : mixer_->players) {
                if (player->stopped.load()) continue;
                std::lock_guard player_lock(player->mutex);
                const bool full = player->buffered() == player->ring_frames;
                const bool drained = player->sources.load() == 0;
                if (player->seek_request || !(full || drained)) ready = false;
            }
        }
        if (ready) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tiberlin::platform::sinkio
