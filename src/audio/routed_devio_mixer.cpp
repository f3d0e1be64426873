/*
 * Mixes the voices of one output device, split between an engine side and the device's callback.
 * The engine side builds voices, payloads and buffers in full and sends pointers to them as
 * commands; the callback applies these in order at the start of a block, mixes, and publishes
 * positions and peaks through atomics. Whatever the callback no longer needs travels back through
 * a second queue and is freed by collect on the engine side. Commands that find the queue full, or
 * are sent while starts are held, wait in a backlog that keeps their order.
 */
#include "audio/routed_devio_mixer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/device.hpp"
#include "audio/device_inventory.hpp"
#include "audio/diag_tap.hpp"
#include "audio/route_runtime.hpp"
#include "diagnostics/logging.hpp"
#include "media/resample_buffer.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"

namespace tiberlin::audio {

namespace {

namespace devio = platform::devio;

constexpr std::string_view kMixerLogTarget = "tiberlin::audio::routed_devio_backend";
// The largest delay line a voice may hold, in samples (512 MiB): a route
// delay beyond it is refused rather than left to exhaust memory.
constexpr std::uint64_t kMaxDelaySamples = std::uint64_t{1} << 27;

// Both the limit that insert enforces and the room reserved for active voices, so adding one in
// the callback doesn't grow the list.
constexpr std::size_t kMaxMixerVoices = 1024;
// Used for the command queue and for the queue of things given back.
constexpr std::size_t kCommandCapacity = 4096;

// What the device's stream callback owns: the core and the tap's recorder.
struct MixerRenderCallback {
    // Shared with the mixer, so a stream that is dropped and rebuilt goes on with the same voices.
    std::shared_ptr<MixerCore> core;
    std::shared_ptr<diag_tap::Recorder> recorder;

    void operator()(std::span<float> out) noexcept {
        core->render(out);
        if (recorder) recorder->record(out);
    }
};

// Rounded half away from zero, saturating, like a cast of the float.
std::uint32_t delay_frames_of(float delay_ms, std::uint32_t rate) {
    // NaN has to be caught first, since it would otherwise reach the range test below and come out
    // as the longest delay. Negative delays become 0. For example, 10 ms at 48000 Hz gives 10 *
    // 48000 / 1000 = 480 frames.
    if (std::isnan(delay_ms)) return 0;
    const float frames = std::round(std::max(delay_ms, 0.0f) * static_cast<float>(rate) / 1000.0f);
    // The limit is 2^32, the first value the result can't hold. Converting a float at or above it
    // would be undefined, and the negated test sends infinity here too.
    if (!(frames < 4294967296.0f)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(frames);
}

// Frees what a command carried to the callback, or what came back of it.
template <class Payload>
void free_payload(const Payload& payload) {
    // Deleting null does nothing, so a command that carries one payload or none can go through
    // here. The voice pointer is left alone because owned_ holds the voices.
    delete payload.mix;
    delete payload.map;
    delete payload.source;
}

}  // namespace

VoiceRoute VoiceRoute::from_route(const ResolvedAudioRoute& route, std::uint32_t device_sample_rate) {
    VoiceRoute v;
    v.physical_channels = route.physical_channel_map;
    v.width = route.logical_channel_count;
    v.delay_ms = route.delay_ms;
    // The delay is fixed in device frames here, so it holds only for this sample rate; this is one
    // reason why reopen refuses a device that returns at another rate.
    v.delay_frames = delay_frames_of(route.delay_ms, device_sample_rate);
    // Holds one sample per route channel and delayed frame: 2 channels at 480 frames take 960
    // samples. Callers run check_route first, which bounds this allocation.
    v.delay_ring.assign(static_cast<std::size_t>(v.width) * v.delay_frames, 0.0f);
    return v;
}

void Voice::ramp_gain(float target, std::uint32_t frames) noexcept {
    // The same target again (each tick repeats a level that has stopped
    // moving) keeps the running ramp: restarted at every tick it would only
    // creep towards a bus or mute change, never arrive.
    if (frames > 0 && target == gain_target && gain_ramp_remaining > 0 && gain_ramp_remaining <= frames) return;
    gain_target = target;
    // Zero frames means a jump. It must return here, before the division below, and it also
    // cancels a ramp still running.
    if (frames == 0) {
        gain = target;
        gain_step = 0.0f;
        gain_ramp_remaining = 0;
        return;
    }
    // Starts from the gain reached so far, so a ramp interrupted halfway turns without a jump.
    // Going from 1.0 to 0.4 in 300 frames gives a step of -0.002 per frame.
    gain_step = (target - gain) / static_cast<float>(frames);
    gain_ramp_remaining = frames;
}

void Voice::Telemetry::publish(Voice& voice) noexcept {
    position.store(voice.position, std::memory_order_relaxed);
    frames_read.store(voice.frames_read, std::memory_order_relaxed);
    // Stored after position and frame count with release order, so a reader that acquires this
    // flag also sees the values that belong to it.
    finished.store(voice.finished, std::memory_order_release);
    const std::size_t n = std::min(voice.peaks.size(), kChannels);
    for (std::size_t m = 0; m < n; ++m) {
        const float peak = voice.peaks[m];
        voice.peaks[m] = 0.0f;
        float seen = peaks[m].load(std::memory_order_relaxed);
        // Keeps the highest peak since the last take_peak, which may reset the slot to 0 between
        // the load and the exchange. A failed exchange reloads seen, so the comparison is made
        // again with the current value.
        while (peak > seen && !peaks[m].compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
        }
    }
}

float Voice::Telemetry::take_peak(std::size_t channel) noexcept {
    // The exchange reads and clears in one step, so a peak published at the same moment is either
    // returned now or kept for the next call.
    return channel < kChannels ? peaks[channel].exchange(0.0f, std::memory_order_relaxed) : 0.0f;
}

Voice make_voice(VoiceSource source, std::uint32_t source_rate, std::uint16_t source_channels, VoiceSettings settings,
                 const ResolvedAudioRoute& route, std::uint32_t device_rate, float gain, bool looping) {
    Voice v;
    v.source = std::move(source);
    v.route = VoiceRoute::from_route(route, device_rate);
    // At least one slot, even for a source that reports 0 channels, so the per-frame lists are
    // never empty.
    const std::size_t slots = std::max<std::size_t>(source_channels, 1);
    v.scratch_frame.assign(slots, 0.0f);
    v.peaks.assign(slots, 0.0f);
    v.plan.resize(source_channels);
    // Room for one render chunk at the route's width, allocated here so that it is ready before
    // the voice reaches the callback.
    v.work.assign(static_cast<std::size_t>(v.route.width) * kRenderChunkFrames, 0.0f);
    v.channel_map = settings.channel_map.value_or(SourceChannelMap{});
    v.current_pan_gains.reserve(settings.pans.size());
    // The running pan gains start at their targets, as do the channel gains below, so a new voice
    // begins at its set mix instead of ramping into it. Entries without a pan start at 0.
    for (const auto& entry : settings.pans) v.current_pan_gains.push_back(entry ? entry->partner_gain : 0.0f);
    v.pan_entries = std::move(settings.pans);
    v.current_gains = settings.gains;
    v.target_gains = std::move(settings.gains);
    v.sample_rate = source_rate;
    v.channels = source_channels;
    v.gain = gain;
    v.gain_target = gain;
    v.looping = looping;
    return v;
}

// ---- The real-time core ----------------------------------------------------------

MixerCore::MixerCore(std::uint16_t channels, std::uint32_t sample_rate, std::size_t max_voices)
    : channels_(channels),
      sample_rate_(sample_rate),
      max_voices_(max_voices),
      commands_(kCommandCapacity),
      garbage_(kCommandCapacity) {
    // Allocated before any stream runs; apply checks this capacity and would drop an added voice
    // rather than grow the list in the callback.
    active_.reserve(max_voices);
}

void MixerCore::apply(const MixerCommand& c) noexcept {
    Voice& v = *c.voice;
    switch (c.kind) {
        case MixerCommand::Kind::add:
            // The engine never has more voices out than the reserved room.
            if (active_.size() < active_.capacity()) active_.push_back(&v);
            return;
        case MixerCommand::Kind::remove:
            if (auto it = std::find(active_.begin(), active_.end(), &v); it != active_.end()) active_.erase(it);
            // The voice is only handed back here, not destroyed: the engine side deletes it in
            // collect, which keeps its buffers' deallocation off the callback. The push finds room
            // because render checks for a free slot before it applies such a command.
            garbage_.try_push({.voice = &v});
            return;
        case MixerCommand::Kind::gain:
            v.ramp_gain(c.gain, c.frames);
            return;
        case MixerCommand::Kind::playing:
            v.playing = c.flag;
            return;
        // The delay line is cleared with the position, or sound from before the seek would still
        // come out for the length of the delay. A seek also resumes a paused voice, as seek_buffer
        // records in its entry.
        case MixerCommand::Kind::seek:
            v.position = c.position;
            v.finished = false;
            std::fill(v.route.delay_ring.begin(), v.route.delay_ring.end(), 0.0f);
            v.route.tail_frames = 0;
            v.playing = true;
            return;
        case MixerCommand::Kind::mix: {
            VoiceMixChange& m = *c.mix;
            // The running values carry over, so the ramp starts where the mix is.
            std::copy_n(v.current_gains.begin(), std::min(v.current_gains.size(), m.current_gains.size()),
                        m.current_gains.begin());
            std::copy_n(v.current_pan_gains.begin(), std::min(v.current_pan_gains.size(), m.current_pan_gains.size()),
                        m.current_pan_gains.begin());
            // Swapping hands the old lists to the change object, which then goes back to be freed.
            // Nothing is allocated or deleted in the callback.
            v.target_gains.swap(m.gains);
            v.pan_entries.swap(m.pans);
            v.current_gains.swap(m.current_gains);
            v.current_pan_gains.swap(m.current_pan_gains);
            v.ramp_frames_remaining = m.ramp_frames;
            garbage_.try_push({.mix = c.mix});
            return;
        }
        case MixerCommand::Kind::channel_map:
            v.channel_map.swap(*c.map);
            garbage_.try_push({.map = c.map});
            return;
        case MixerCommand::Kind::source: {
            VoiceSourceChange& change = *c.source;
            // The buffers sized by channel count must change together with the source, as the new
            // stream may have more channels than the old one. Route, gains, pans and playing state
            // stay as they were.
            std::swap(v.source, change.source);
            std::swap(v.sample_rate, change.sample_rate);
            std::swap(v.channels, change.channels);
            v.scratch_frame.swap(change.scratch_frame);
            v.peaks.swap(change.peaks);
            v.plan.swap(change.plan);
            v.finished = false;
            v.position = 0;
            v.frames_read = 0;
            std::fill(v.route.delay_ring.begin(), v.route.delay_ring.end(), 0.0f);
            v.route.tail_frames = 0;
            garbage_.try_push({.source = c.source});
            return;
        }
    }
}

void MixerCore::render(std::span<float> out) noexcept {
    // Each command that gives something back waits until there is room for it.
    while (const MixerCommand* command = commands_.front()) {
        const bool gives_back =
            command->kind == MixerCommand::Kind::remove || command->kind == MixerCommand::Kind::mix ||
            command->kind == MixerCommand::Kind::channel_map || command->kind == MixerCommand::Kind::source;
        // Stops before applying, and the command stays at the front, so later ones wait as well
        // and order is kept. Without room the pointer would be lost and never freed. The block is
        // still rendered with the commands applied so far.
        if (gives_back && garbage_.free_slots() == 0) break;
        apply(*command);
        commands_.pop();
    }
    render_voices(std::span<Voice* const>(active_), out, channels_, sample_rate_);
    for (Voice* voice : active_) voice->telemetry->publish(*voice);
}

// ---- The engine thread's side ---------------------------------------------------

PerDeviceDevioMixer::PerDeviceDevioMixer(std::string key, std::uint32_t sample_rate, std::uint16_t channels,
                                         diag_tap::Tap& tap)
    : key_(std::move(key)),
      sample_rate_(sample_rate),
      channels_(channels),
      tap_(&tap),
      core_(std::make_shared<MixerCore>(channels, sample_rate, kMaxMixerVoices)) {}

PerDeviceDevioMixer::~PerDeviceDevioMixer() {
    // Once the stream is gone no callback runs any more: what it holds and
    // what never reached it is freed here.
    const bool started = stream_ != nullptr;
    // Must come first: the queues and voices below are shared with the callback, which ends with
    // the stream.
    stream_.reset();
    while (auto command = core_->take_unapplied()) free_payload(*command);
    for (const MixerCommand& command : backlog_) free_payload(command);
    backlog_.clear();
    while (auto garbage = core_->take_garbage()) free_payload(*garbage);
    // The entries only point at voices; owned_ destroys them on the next line, including retired
    // ones the callback never gave back.
    voices_.clear();
    owned_.clear();
    // A mixer whose stream never started is destroyed on build's failure path, and then there is
    // no stream to finalize.
    if (started) tap_->finalize_stream(key_);
    if (recorder_) recorder_->finish();
}

Result<std::unique_ptr<devio::Device>> PerDeviceDevioMixer::find_device(devio::Host& host,
                                                                        const std::string& device_name,
                                                                        const std::string& key) {
    auto listed = host.devices();
    if (!listed) return fail(fmt::format("Failed to enumerate output devices: {}", listed.error().message));
    // The fingerprint is tried over the whole list before any name, so a device that merely shares
    // the name can't win over an exact match. An empty key, as reopen passes, goes straight to the
    // name.
    if (!key.empty()) {
        for (auto& device : *listed) {
            if (!device->supports_output() || !device->default_output_config()) continue;
            auto description = safe_device_description(*device);
            // Without a description the requested name stands in, so the fingerprint can still
            // match.
            const std::string name = description ? description->name : device_name;
            // The inventory's channel count, so the fingerprint is the one routes carry.
            auto channels = devio::output_channel_count(*device);
            // A count above 65535 would be cut short by the cast below and give the fingerprint of
            // a different channel count.
            if (!channels || *channels > std::numeric_limits<std::uint16_t>::max()) continue;
            if (OutputDeviceInfo::compute_fingerprint(name, static_cast<std::uint16_t>(*channels)) == key)
                return std::move(device);
        }
    }
    for (auto& device : *listed) {
        if (!device->supports_output()) continue;
        auto description = safe_device_description(*device);
        if (description && description->name == device_name) return std::move(device);
    }
    return fail(fmt::format("Audio output device '{}' (fingerprint '{}') not found", device_name, key));
}

Result<std::unique_ptr<PerDeviceDevioMixer>> PerDeviceDevioMixer::open(devio::Host& host,
                                                                       const std::string& device_name,
                                                                       const std::string& key, diag_tap::Tap& tap) {
    auto device = find_device(host, device_name, key);
    if (!device) return fail(std::move(device.error()));
    // The device handle lives only until this returns; the mixer keeps the stream, the device's
    // name and its id, and looks the device up again to reopen it.
    return build(**device, key, tap);
}

namespace {

// The configuration a mixer streams to the device with.
Result<devio::OutputConfig> mixer_stream_config(devio::Device& device) {
    auto config = devio::preferred_output_config(device);
    // The preferred configuration may be missing, in which case the device's own default is taken;
    // both go through the same checks below.
    if (!config) {
        auto fallback = device.default_output_config();
        if (!fallback) return fail(fmt::format("Failed to get default output config: {}", fallback.error().message));
        config = *fallback;
    }
    // The callback writes floats straight into the device's buffer, so no other sample format can
    // be served.
    if (config->sample_format != devio::SampleFormat::F32)
        return fail(fmt::format("RoutedDevioAudioBackend only supports F32 output format, got {}",
                                devio::sample_format_name(config->sample_format)));
    if (config->channels == 0 || config->channels > std::numeric_limits<std::uint16_t>::max())
        return fail(
            fmt::format("Failed to get default output config: {} output channels is not supported", config->channels));
    return *config;
}

}  // namespace

Result<std::unique_ptr<PerDeviceDevioMixer>> PerDeviceDevioMixer::build(devio::Device& device, const std::string& key,
                                                                        diag_tap::Tap& tap) {
    auto config = mixer_stream_config(device);
    if (!config) return fail(std::move(config.error()));
    const auto channels = static_cast<std::uint16_t>(config->channels);

    auto description = safe_device_description(device);
    diagnostics::logger(kMixerLogTarget)
        ->info("[routed-devio] opened device '{}' (fp={}) {} channels @ {} Hz", description ? description->name : key,
               key, channels, config->sample_rate);

    std::unique_ptr<PerDeviceDevioMixer> mixer(new PerDeviceDevioMixer(key, config->sample_rate, channels, tap));
    // Left empty when the device has no description, and reopen then refuses, having no name to
    // search for.
    if (description) mixer->device_name_ = description->name;
    // Must be set before start_stream, which copies it into the callback.
    mixer->recorder_ = tap.recorder(key, channels, config->sample_rate);
    // On failure the mixer is destroyed on return, and its destructor finishes the recorder made
    // above.
    if (auto started = mixer->start_stream(device); !started) return fail(std::move(started.error()));
    return mixer;
}

Result<void> PerDeviceDevioMixer::start_stream(devio::Device& device) {
    // Each stream gets its own fault record, so a late report from a stream already dropped can't
    // mark the new one as failed.
    auto fault = std::make_shared<StreamFault>();
    auto stream =
        device.build_output_stream({channels_, sample_rate_, std::nullopt}, MixerRenderCallback{core_, recorder_},
                                   // The mixer and its voices stay; a device that went away stops
                                   // calling back until it is reopened. The host's thread only keeps
                                   // what it said: the engine reports it.
                                   [fault](const devio::DevioError& error) { fault->report(error.message); });
    if (!stream) return fail(fmt::format("Failed to build output stream: {}", stream.error().message));
    if (auto started = (*stream)->play(); !started)
        return fail(fmt::format("Failed to start stream: {}", started.error().message));
    // The members change only once the stream is running. After a failure they keep their earlier
    // values, which in reopen means no stream and the old fault's text.
    stream_ = std::move(*stream);
    stream_fault_ = std::move(fault);
    device_id_ = device.id();
    return {};
}

// A stream counts as failed when it is absent or has reported any error; the report stays until a
// restart installs a new fault record.
bool PerDeviceDevioMixer::stream_failed() const { return !stream_ || !stream_fault_ || stream_fault_->reported(); }

std::string PerDeviceDevioMixer::stream_failure() const {
    if (!stream_failed()) return {};
    if (stream_fault_) {
        // A missing stream may still have the fault of the one before it, and that text says more
        // than the general sentence below.
        if (auto text = stream_fault_->text()) return *text;
    }
    return "its stream is not running";
}

Result<void> PerDeviceDevioMixer::reopen(devio::Host& host) {
    // The key isn't used for the search: it may be a table name such as "default" rather than a
    // fingerprint.
    if (device_name_.empty()) return fail(fmt::format("Audio output device of '{}' has no name to find", key_));
    auto device = find_device(host, device_name_, {});
    if (!device) return fail(std::move(device.error()));
    // Buffers were resampled to the old rate, delays counted in its frames and routes checked
    // against its channel count. A device that was at 48000 Hz and returns at 44100 Hz is
    // therefore refused, before the old stream is touched.
    auto config = mixer_stream_config(**device);
    if (!config) return fail(std::move(config.error()));
    // The voices are mixed for the device as it was.
    if (config->channels != channels_ || config->sample_rate != sample_rate_)
        return fail(fmt::format("Audio output device '{}' came back with {} channels @ {} Hz instead of {} @ {}",
                                device_name_, config->channels, config->sample_rate, channels_, sample_rate_));
    // The old stream's callbacks have ended once it is dropped: the core is
    // never rendered by two threads.
    stream_.reset();
    return start_stream(**device);
}

Result<void> PerDeviceDevioMixer::check_route(const VoiceSettings& settings, const ResolvedAudioRoute& route) const {
    // Partner channels count within the route's logical channels, while the physical map below
    // counts within the device's. Both start at 0, so a device with 2 channels accepts 0 and 1.
    for (const auto& entry : settings.pans) {
        if (entry && entry->partner_channel >= route.logical_channel_count)
            return fail("Mono pan output exceeds the selected bus channel count");
    }
    for (const std::uint16_t channel : route.physical_channel_map) {
        if (channel >= channels_)
            return fail(fmt::format("Route physical channel {} exceeds device channel count {}", channel, channels_));
    }
    // Computed in 64 bits, since a saturated frame count times the width would overflow 32. At
    // 48000 Hz, 10 s on 2 channels is 480000 * 2 = 960000 samples, far below the limit.
    const std::uint64_t delay_samples =
        std::uint64_t{delay_frames_of(route.delay_ms, sample_rate_)} * route.logical_channel_count;
    if (delay_samples > kMaxDelaySamples)
        return fail(fmt::format("Route delay of {} ms is too long for the device", route.delay_ms));
    return {};
}

void PerDeviceDevioMixer::send(const MixerCommand& command) {
    // Order is kept: once something waits, everything after it waits too.
    if (!held_) {
        while (!backlog_.empty() && core_->try_send(backlog_.front())) backlog_.pop_front();
        if (backlog_.empty() && core_->try_send(command)) return;
    }
    // While it waits here the command owns its payload. Ownership then passes to the queue, to the
    // callback and back to collect, or the destructor frees it.
    backlog_.push_back(command);
}

// Holds back every command, not just starts: stops, gains and seeks sent meanwhile wait too, and
// voices already playing go on as they were.
void PerDeviceDevioMixer::hold() { held_ = true; }

void PerDeviceDevioMixer::release() {
    held_ = false;
    // What does not fit goes with the next collect, still in order.
    const std::size_t sent = core_->try_send_some(backlog_);
    // Only the commands that were taken are removed; erasing more would lose them together with
    // the payloads they own.
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void PerDeviceDevioMixer::collect() {
    while (auto garbage = core_->take_garbage()) {
        if (garbage->voice != nullptr) {
            // A returned voice is out of the callback's list, so destroying it here can't pull it
            // from under a render. Until then it still counts towards the limit in insert.
            auto it = std::find_if(owned_.begin(), owned_.end(),
                                   [&](const std::unique_ptr<Voice>& v) { return v.get() == garbage->voice; });
            if (it != owned_.end()) owned_.erase(it);
        }
        free_payload(*garbage);
    }
    // Cleanup goes on during a hold, but nothing may be sent, or held starts would slip out one by
    // one.
    if (held_) return;
    while (!backlog_.empty() && core_->try_send(backlog_.front())) backlog_.pop_front();
}

void PerDeviceDevioMixer::retire(MixerVoiceEntry& entry) {
    send({.kind = MixerCommand::Kind::remove, .voice = entry.voice});
    // The voice stays alive in owned_ until the callback gives it back. Callers must replace or
    // erase the entry straight away, as the entry no longer has a voice to use.
    entry.voice = nullptr;
}

void PerDeviceDevioMixer::set_starting_volume(std::string_view key, float gain) {
    // A voice already playing doesn't change; the value is read by the next play of this key and
    // forgotten by stop.
    volumes_.insert_or_assign(std::string(key), gain);
}

float PerDeviceDevioMixer::remembered_volume(std::string_view key, float otherwise) const {
    auto it = volumes_.find(key);
    return it != volumes_.end() ? it->second : otherwise;
}

Result<void> PerDeviceDevioMixer::insert(std::string_view key, std::unique_ptr<Voice> voice, MixerVoiceEntry entry) {
    // Voices given back since the last call are freed first, so they don't count against the limit
    // below.
    collect();
    auto existing = voices_.find(key);
    // Counts retired voices that haven't come back yet, because the callback may still list them.
    // The voice being replaced is left out, as its removal is sent before the new one is added:
    // with 1024 voices out, replacing one gives 1023 and passes, while a new key is refused.
    const std::size_t out = owned_.size() - (existing != voices_.end() ? 1 : 0);
    if (out >= core_->max_voices())
        return fail(fmt::format("Too many voices on audio device '{}' (at most {})", key_, core_->max_voices()));
    // Comes after the limit check, so a refused start leaves the old voice playing.
    if (existing != voices_.end()) retire(existing->second);
    entry.voice = voice.get();
    entry.sample_rate = voice->sample_rate;
    entry.channels = voice->channels;
    entry.is_buffer = voice->is_buffer();
    entry.holds.assign(std::max<std::size_t>(voice->channels, 1), 0.0f);
    entry.energies.assign(entry.holds.size(), 0.0f);
    // Set before the voice is sent, so its position already reads as the start offset before the
    // first block is rendered.
    voice->telemetry->position.store(voice->position);
    owned_.push_back(std::move(voice));
    send({.kind = MixerCommand::Kind::add, .voice = entry.voice});
    volumes_.insert_or_assign(std::string(key), entry.volume);
    voices_.insert_or_assign(std::string(key), std::move(entry));
    return {};
}

Result<void> PerDeviceDevioMixer::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                           bool looping, VoiceSettings settings, const ResolvedAudioRoute& route) {
    // Checked before resampling and before the delay line is allocated, so a bad route costs
    // neither.
    if (auto checked = check_route(settings, route); !checked) return checked;
    // Converted once here, so the render step plays every voice at the
    // device's rate.
    auto converted = media::resample_buffer(std::move(buffer), sample_rate_);
    if (!converted) return fail(fmt::format("Failed to resample PCM: {}", converted.error()));
    const float gain = remembered_volume(key, 1.0f);
    const std::uint32_t rate = converted->sample_rate;
    const std::uint16_t channels = converted->channels;
    // Whole frames, not samples: 96000 samples on 2 channels are 48000 frames. The divisor is at
    // least 1, in case the channel count is 0.
    const auto total_frames = static_cast<double>(converted->samples.size() / std::max<std::size_t>(channels, 1));
    auto shared = std::make_shared<const media::PcmBuffer>(std::move(*converted));
    auto voice = std::make_unique<Voice>(
        make_voice(std::move(shared), rate, channels, std::move(settings), route, sample_rate_, gain, looping));
    // Counted in frames of the converted buffer: 1500 ms at 48000 Hz is frame 72000. A start past
    // the end is set to the end.
    voice->position = std::min(static_cast<double>(start_ms) * rate / 1000.0, total_frames);
    MixerVoiceEntry entry;
    entry.total_frames = total_frames;
    entry.volume = gain;
    return insert(key, std::move(voice), std::move(entry));
}

Result<void> PerDeviceDevioMixer::play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                                     StreamingVoiceOptions options, VoiceSettings settings,
                                                     const ResolvedAudioRoute& route) {
    if (auto checked = check_route(settings, route); !checked) return checked;
    // A stream isn't converted here, so its reader must already deliver the device's rate;
    // otherwise it would play at the wrong speed and pitch.
    if (reader.config().sample_rate != sample_rate_)
        return fail(stream_rate_mismatch(reader.config().sample_rate, sample_rate_));
    // A volume remembered for the key wins over the one in the options.
    const float gain = remembered_volume(key, options.initial_gain);
    // Rate and channels are read before the reader is moved into the voice.
    const std::uint32_t rate = reader.config().sample_rate;
    const std::uint16_t channels = reader.config().channels;
    auto voice = std::make_unique<Voice>(
        make_voice(std::move(reader), rate, channels, std::move(settings), route, sample_rate_, gain, options.looping));
    MixerVoiceEntry entry;
    entry.volume = gain;
    return insert(key, std::move(voice), std::move(entry));
}

void PerDeviceDevioMixer::stop(std::string_view key) {
    collect();
    if (auto it = voices_.find(key); it != voices_.end()) {
        // The key is free at once, though the callback may render the voice until it applies the
        // removal.
        retire(it->second);
        voices_.erase(it);
    }
    // Forgotten even when no voice has the key, so a starting volume set in advance is dropped as
    // well.
    if (auto it = volumes_.find(key); it != volumes_.end()) volumes_.erase(it);
}

void PerDeviceDevioMixer::stop_all() {
    collect();
    for (auto& [key, entry] : voices_) retire(entry);
    voices_.clear();
    volumes_.clear();
}

bool PerDeviceDevioMixer::has_player(std::string_view key) const { return voices_.find(key) != voices_.end(); }

// Null when no voice has the key. The pointer must not be kept across a stop, which erases the
// entry.
const MixerVoiceEntry* PerDeviceDevioMixer::entry(std::string_view key) const {
    auto it = voices_.find(key);
    return it != voices_.end() ? &it->second : nullptr;
}

void PerDeviceDevioMixer::set_gain(std::string_view key, float gain, std::uint32_t ramp_frames) {
    auto it = voices_.find(key);
    // An unknown key changes nothing and isn't remembered; set_starting_volume is the way to set a
    // gain ahead of a voice.
    if (it == voices_.end()) return;
    volumes_.insert_or_assign(std::string(key), gain);
    // The entry takes the target at once, while the callback may still be ramping towards it.
    it->second.volume = gain;
    send({.kind = MixerCommand::Kind::gain, .voice = it->second.voice, .gain = gain, .frames = ramp_frames});
}

void PerDeviceDevioMixer::set_playing(std::string_view key, bool playing) {
    auto it = voices_.find(key);
    if (it == voices_.end()) return;
    // Recorded at once, while the callback follows when it applies the command; during a hold the
    // two differ until release.
    it->second.playing = playing;
    send({.kind = MixerCommand::Kind::playing, .voice = it->second.voice, .flag = playing});
}

void PerDeviceDevioMixer::set_mix(std::string_view key, std::vector<float> gains,
                                  std::vector<std::optional<MonoPanEntry>> pans) {
    auto it = voices_.find(key);
    if (it == voices_.end()) return;
    const std::size_t channels = it->second.channels;
    auto change = std::make_unique<VoiceMixChange>();
    // Every list the render reads per channel covers the channels and the pans.
    change->current_gains.assign(std::max(channels, gains.size()), 1.0f);
    change->current_pan_gains.assign(std::max(channels, pans.size()), 0.0f);
    change->gains = std::move(gains);
    change->pans = std::move(pans);
    // One two-hundredth of a second, so a change of mix doesn't click: 240 frames at 48000 Hz. It
    // is at least 1, so very low rates still get a ramp.
    change->ramp_frames = std::max<std::uint32_t>(sample_rate_ / 200, 1);
    send({.kind = MixerCommand::Kind::mix, .voice = it->second.voice, .mix = change.release()});
}

void PerDeviceDevioMixer::set_channel_map(std::string_view key, SourceChannelMap map) {
    auto it = voices_.find(key);
    if (it == voices_.end()) return;
    // Built here and handed over as a raw pointer; apply swaps the contents, so the object that
    // comes back to be freed holds the old map.
    send({.kind = MixerCommand::Kind::channel_map,
          .voice = it->second.voice,
          .map = std::make_unique<SourceChannelMap>(std::move(map)).release()});
}

bool PerDeviceDevioMixer::seek_buffer(std::string_view key, std::uint64_t position_ms) {
    auto it = voices_.find(key);
    // False tells the caller that the voice can't be moved in place. A stream has no buffer to
    // jump in and needs replace_stream with a new reader.
    if (it == voices_.end() || !it->second.is_buffer) return false;
    MixerVoiceEntry& entry = it->second;
    // At 44100 Hz, 2500 ms is frame 110250; a target past the end is clamped to the end.
    const double target = static_cast<double>(position_ms) * entry.sample_rate / 1000.0;
    const double position = std::clamp(target, 0.0, entry.total_frames);
    entry.playing = true;
    // Written here as well as sent, so a reading taken before the callback applies the seek can
    // already show the target and an unfinished voice.
    entry.voice->telemetry->position.store(position);
    entry.voice->telemetry->finished.store(false);
    send({.kind = MixerCommand::Kind::seek, .voice = entry.voice, .position = position});
    return true;
}

bool PerDeviceDevioMixer::replace_stream(std::string_view key, StreamingPcmReader reader) {
    auto it = voices_.find(key);
    // Nothing has changed when this returns false: the old source plays on and the refused reader
    // is dropped.
    if (it == voices_.end() || reader.config().sample_rate != sample_rate_) return false;
    MixerVoiceEntry& entry = it->second;
    auto change = std::make_unique<VoiceSourceChange>();
    // Everything that depends on the new channel count is sized here, so apply only has to swap.
    // The configuration must be read before the reader is moved away.
    change->sample_rate = reader.config().sample_rate;
    change->channels = reader.config().channels;
    const std::size_t slots = std::max<std::size_t>(change->channels, 1);
    change->scratch_frame.assign(slots, 0.0f);
    change->peaks.assign(slots, 0.0f);
    change->plan.resize(change->channels);
    change->source = std::move(reader);
    entry.sample_rate = change->sample_rate;
    // With the same channel count the holds and energies carry on, so meters don't drop to 0 when
    // a stream is replaced, for instance on a seek.
    if (entry.channels != change->channels) {
        entry.holds.assign(slots, 0.0f);
        entry.energies.assign(slots, 0.0f);
    }
    entry.channels = change->channels;
    entry.voice->telemetry->position.store(0.0);
    entry.voice->telemetry->frames_read.store(0);
    entry.voice->telemetry->finished.store(false);
    send({.kind = MixerCommand::Kind::source, .voice = entry.voice, .source = change.release()});
    return true;
}

// The width is the route's logical channel count, not the device's, and is empty when no voice has
// the key.
std::optional<std::uint32_t> PerDeviceDevioMixer::route_width(std::string_view key) const {
    auto it = voices_.find(key);
    if (it == voices_.end()) return std::nullopt;
    // Fixed for the voice's life: the render thread never changes it.
    return it->second.voice->route.width;
}

}  // namespace tiberlin::audio
