/*
 * Drives one output stream: control calls edit a keyed map of voices, and the stream's callback
 * renders them through a shared table. Play calls turn a file, a buffer or a reader into a voice,
 * which start_voice puts under its key and publish hands over in a fresh list of raw pointers. The
 * callback marks ended voices, and reap takes them out on the next play or update_meters call.
 * What leaves the callback's reach waits in `retired` until the table's pass count shows that no
 * pass can read it.
 */
#include "audio/devio_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "audio/devio_voices.hpp"
#include "audio/file_handle.hpp"
#include "audio/file_open.hpp"
#include "audio/file_stream.hpp"
#include "audio/output_device_lookup.hpp"
#include "audio/stream_fault.hpp"
#include "audio/streaming.hpp"
#include "diagnostics/logging.hpp"
#include "media/resample_buffer.hpp"
#include "media/types.hpp"

namespace tiberlin::audio {

namespace devio = platform::devio;

namespace {

constexpr const char* kDevioLogTarget = "tiberlin::audio::devio_backend";

const diagnostics::Log& devio_log() {
    static const diagnostics::Log log = diagnostics::logger(kDevioLogTarget);
    return log;
}

}  // namespace

// The callback sees none of this directly, but reaches voices, lists and maps through raw pointers
// in the table and the voices. Whatever was once published must therefore go through retire() and
// not be destroyed in place.
struct DevioAudioBackend::State {
    // Something taken out of the callback's reach, freed once no render
    // pass can still read it.
    struct Retired {
        // Callers pass 0; retire() fills in the real pass count.
        std::uint64_t stamp = 0;
        std::unique_ptr<DevioVoiceList> list = nullptr;
        // A voice and its replacement map are retired together, since one pass may read both.
        std::unique_ptr<DevioVoice> voice = nullptr;
        std::unique_ptr<SourceChannelMap> map = nullptr;
    };

    std::shared_ptr<devio::Host> host;
    // The stream's callback captures its own reference to this table.
    std::shared_ptr<DevioVoiceTable> table;
    // The stream's error callback reports into this; log_fault() reads it later.
    std::shared_ptr<StreamFault> fault = std::make_shared<StreamFault>();
    std::unique_ptr<devio::OutputStream> stream;
    // The engine thread's own: every voice, the list the callback plays,
    // and each voice's replacement channel map.
    DevioVoiceMap voices;
    // Owns the list whose raw pointer is in table->list. publish() stores the new pointer before
    // it lets go of the old list.
    std::unique_ptr<DevioVoiceList> published;
    // Holds the map that set_map() last gave a voice, keyed by the voice's address. The entry must
    // leave with the voice, or a later voice allocated at the same address would inherit it.
    std::map<const DevioVoice*, std::unique_ptr<SourceChannelMap>> replaced_maps;
    std::vector<Retired> retired;
    // Paths preloaded: a file voice opens its own stream, so only the path
    // is kept.
    std::set<std::string, std::less<>> preloaded;
    // Written when a voice starts and by set_volume(), even for a key without a voice. An entry
    // outlives a voice that ends by itself, so replaying the key keeps its volume; stop() and
    // stop_all() drop it.
    std::map<std::string, float, std::less<>> volumes;
    std::map<std::string, MeterReading> meters;
    std::map<std::string, float> energies;

    ~State() {
        // The callback goes before the voices it reads.
        stream.reset();
        // The table is shared, so its raw pointer is cleared before the list it points to is freed
        // with the other members.
        if (table) table->list.store(nullptr);
    }

    // Hands the callback the current voices; the list it played before is
    // retired.
    void publish() {
        // A new list is built because a pass may be walking the old one, whose vector must not
        // change meanwhile.
        auto next = std::make_unique<DevioVoiceList>();
        next->voices.reserve(voices.size());
        for (auto& [key, voice] : voices) next->voices.push_back(voice.get());
        table->list.store(next.get());
        retire({.stamp = 0, .list = std::exchange(published, std::move(next)), .voice = nullptr, .map = nullptr});
    }

    // Called after the thing left the published list or the voice.
    void retire(Retired gone) {
        // The count is read after the pointer was swapped out. Read earlier, it could be even, and
        // a pass starting just then could still load the old pointer. render_devio_voices makes
        // the count odd on entry and even on exit: 4 means idle, 5 means a pass is running that
        // may hold the thing.
        gone.stamp = table->passes.load();
        retired.push_back(std::move(gone));
        collect();
    }

    void collect() {
        // What a pass may still read stays for a later call, so the engine thread does not wait
        // for the callback here.
        std::erase_if(retired, [this](const Retired& gone) { return table->unreachable_since(gone.stamp); });
    }

    // Takes out of the callback's list the voices taken out of `voices`,
    // then retires them.
    void unpublish(std::vector<std::unique_ptr<DevioVoice>> taken) {
        // With nothing taken the retired things are still swept, so a regular reap() frees what
        // earlier calls had to leave.
        if (taken.empty()) {
            collect();
            return;
        }
        // The voices have already left the map, so the list built here lacks them. Retiring them
        // before this would stamp them while new passes could still find them.
        publish();
        retire_voices(std::move(taken));
    }

    // Voices no longer in the published list, with their replacement maps.
    void retire_voices(std::vector<std::unique_ptr<DevioVoice>> taken) {
        for (auto& voice : taken) {
            // A voice that set_map() never touched gives an empty node here, and its retired map
            // is then null.
            auto map = replaced_maps.extract(voice.get());
            retire({.stamp = 0,
                    .list = nullptr,
                    .voice = std::move(voice),
                    .map = map ? std::move(map.mapped()) : nullptr});
        }
    }

    // Logs the stream's failure once, on this thread.
    void log_fault() {
        if (auto text = fault->take_once()) devio_log()->error("DEVIO stream error: {}", *text);
    }

    // Takes out the voices the render pass finished; they are released
    // here, on this thread.
    void reap() {
        log_fault();
        std::vector<std::unique_ptr<DevioVoice>> finished;
        for (auto it = voices.begin(); it != voices.end();) {
            // The next iterator is taken first, since extracting the node removes `it` from the
            // map.
            auto next = std::next(it);
            if (it->second->finished.load()) finished.push_back(std::move(voices.extract(it).mapped()));
            it = next;
        }
        unpublish(std::move(finished));
    }

    // Plays a new voice under the key, at the key's remembered volume or
    // else `volume`, in place of the voice it had.
    void start_voice(std::string_view key, std::unique_ptr<DevioVoice> voice, float volume, bool looping,
                     std::optional<SourceChannelMap> channel_map) {
        // A remembered volume wins over the caller's: with 0.3 remembered for the key, a play at
        // 1.0 starts at 0.3.
        volume = volume_for(key, volume);
        voice->volume.store(volume);
        // Looping and the starting map are set before publish(), because from then on the callback
        // may read them.
        voice->looping = looping;
        if (channel_map) voice->channel_map = std::move(*channel_map);
        std::vector<std::unique_ptr<DevioVoice>> replaced;
        // The old voice must leave the map first, since emplace would keep it and drop the new
        // one.
        if (auto it = voices.find(key); it != voices.end()) replaced.push_back(std::move(voices.extract(it).mapped()));
        voices.emplace(std::string(key), std::move(voice));
        // One publish swaps the old voice for the new, so no pass plays both.
        publish();
        retire_voices(std::move(replaced));
        remember_volume(key, volume);
    }

    float volume_for(std::string_view key, float otherwise) const {
        auto it = volumes.find(key);
        return it != volumes.end() ? it->second : otherwise;
    }

    void remember_volume(std::string_view key, float volume) { volumes.insert_or_assign(std::string(key), volume); }

    // Calls `change` at most once, before returning. An unknown key or a finished voice is passed
    // over without an error.
    template <class F>
    void with_voice(std::string_view key, F&& change) {
        auto it = voices.find(key);
        if (it != voices.end() && !it->second->finished.load()) change(*it->second);
    }

    // Plays `map` on the voice from the next pass on; the map it replaces is
    // freed once no pass reads it.
    void set_map(DevioVoice& voice, SourceChannelMap map) {
        auto next = std::make_unique<SourceChannelMap>(std::move(map));
        // The callback gets the new pointer before the old map is retired. The first call for a
        // voice finds an empty slot and retires nothing, since the map it started with belongs to
        // the voice itself.
        voice.map.store(next.get());
        auto& slot = replaced_maps[&voice];
        if (auto old = std::exchange(slot, std::move(next)))
            retire({.stamp = 0, .list = nullptr, .voice = nullptr, .map = std::move(old)});
    }
};

DevioAudioBackend::DevioAudioBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

DevioAudioBackend::~DevioAudioBackend() = default;

// The state goes into a backend only once the stream has started; on an earlier failure the locals
// are torn down and the caller gets the reason as text.
Result<std::unique_ptr<DevioAudioBackend>> DevioAudioBackend::new_with_device(
    std::shared_ptr<devio::Host> host, const std::optional<std::string>& device_name) {
    std::unique_ptr<devio::Device> device;
    if (device_name) {
        auto found = find_output_device_named(*host, *device_name);
        // A failed listing ends the opening, while a name that is merely absent falls back to the
        // default device.
        if (!found) return fail(fmt::format("Failed to enumerate devices: {}", found.error().message));
        device = std::move(*found);
        if (!device) devio_log()->warn("Device '{}' not found, using default", *device_name);
    }
    if (!device) device = host->default_output_device();
    if (!device) return fail("No default output device available");

    std::optional<devio::OutputStreamConfig> config;
    if (auto preferred = devio::preferred_output_config(*device)) {
        devio_log()->info("[devio] selected config {} channels @ {} Hz", preferred->channels, preferred->sample_rate);
        config = devio::OutputStreamConfig{preferred->channels, preferred->sample_rate, std::nullopt};
    }
    if (!config) {
        auto fallback = device->default_output_config();
        if (!fallback) return fail(fmt::format("Failed to get default output config: {}", fallback.error().message));
        // The render callback writes floats, so a default config of another sample format cannot
        // be used.
        if (fallback->sample_format != devio::SampleFormat::F32)
            return fail(fmt::format("DevioAudioBackend spike only supports F32 output format, got {}",
                                    devio::sample_format_name(fallback->sample_format)));
        config = devio::OutputStreamConfig{fallback->channels, fallback->sample_rate, std::nullopt};
    }

    auto state = std::make_unique<State>();
    state->host = std::move(host);
    state->table = std::make_shared<DevioVoiceTable>();
    state->table->output_rate = config->sample_rate;
    // Capped, not cut: 70000 channels become 65535, where a bare cast would wrap to 4464. Rate and
    // channels are set before the stream exists, because the callback reads both.
    state->table->output_channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(config->channels, 0xFFFF));
    // The lambdas capture the table and the fault by shared pointer and not the state, which is
    // still being put together here.
    auto stream = device->build_output_stream(
        *config, [table = state->table](std::span<float> out) { render_devio_voices(*table, out); },
        [fault = state->fault](const devio::DevioError& error) { fault->report(error.message); });
    if (!stream) return fail(fmt::format("Failed to build output stream: {}", stream.error().message));
    if (auto started = (*stream)->play(); !started)
        return fail(fmt::format("Failed to start stream: {}", started.error().message));
    state->stream = std::move(*stream);
    return std::unique_ptr<DevioAudioBackend>(new DevioAudioBackend(std::move(state)));
}

std::uint32_t DevioAudioBackend::output_sample_rate() const { return state_->table->output_rate; }
std::uint16_t DevioAudioBackend::output_channels() const { return state_->table->output_channels; }

// An empty `render` is refused too. The function is written before has_bed is stored with release,
// and the callback loads has_bed with acquire, so it cannot call a half-written one. A second
// function is not accepted because a pass may be calling the first.
bool DevioAudioBackend::mix_in(std::function<void(std::span<float>)> render) {
    DevioVoiceTable& table = *state_->table;
    if (!render || table.has_bed.load(std::memory_order_acquire)) return false;
    table.bed = std::move(render);
    table.has_bed.store(true, std::memory_order_release);
    return true;
}

std::string DevioAudioBackend::backend_name() const { return "devio"; }

bool DevioAudioBackend::supports_streaming_pcm() const { return true; }

AudioResourceSnapshot DevioAudioBackend::resource_snapshot() const {
    AudioResourceSnapshot snapshot;
    snapshot.preloaded_files = state_->preloaded.size();
    // This method is const and does not reap, so finished voices still in the map are left out;
    // paused ones count.
    snapshot.active_voices = static_cast<std::uint64_t>(std::count_if(
        state_->voices.begin(), state_->voices.end(), [](const auto& v) { return !v.second->finished.load(); }));
    return snapshot;
}

// A file plays as a stream decoded ahead by a thread of its own: however
// long the file, starting it decodes one chunk.
Result<void> DevioAudioBackend::play(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                     bool looping) {
    devio_log()->info("DevioAudioBackend::play cue_id={} path={} offset={} loop={}", key, path, start_ms, looping);
    // A path that is refused or cannot be decoded returns before the key is touched, so the voice
    // it had plays on.
    if (auto checked = check_audio_path(path); !checked) return checked;
    auto started = file_stream::start(path, start_ms, looping, output_sample_rate());
    if (!started) return fail(fmt::format("Failed to decode '{}': {}", path, started.error()));
    // The stream loops by itself.
    const StreamingVoiceOptions options{.initial_gain = 1.0f, .looping = false};
    return play_streaming_pcm(key, std::move(started->reader), options, std::nullopt);
}

Result<void> DevioAudioBackend::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                         bool looping, std::optional<SourceChannelMap> channel_map) {
    devio_log()->info("DevioAudioBackend::play_pcm cue_id={} samples={} rate={} ch={} offset={} loop={}", key,
                      buffer.samples.size(), buffer.sample_rate, buffer.channels, start_ms, looping);
    state_->reap();
    // Converted once here, so the render pass plays every voice at the
    // output's rate.
    auto converted = media::resample_buffer(std::move(buffer), output_sample_rate());
    if (!converted) return fail(fmt::format("Failed to resample PCM: {}", converted.error()));
    const std::uint32_t rate = converted->sample_rate;
    const std::uint16_t channels = converted->channels;
    auto voice = DevioVoice::for_buffer(std::make_shared<const std::vector<float>>(std::move(converted->samples)), rate,
                                        channels);
    // The start in frames, capped at the buffer's end. 1500 ms at 48000 Hz is frame 72000, but
    // 96000 stereo samples hold 48000 frames, so the position becomes 48000. The first pass then
    // finishes a voice that does not loop, while a looping one wraps to frame 0.
    voice->position = std::min(static_cast<double>(start_ms) * rate / 1000.0,
                               static_cast<double>(voice->samples->size()) / std::max<std::uint16_t>(channels, 1));
    state_->start_voice(key, std::move(voice), 1.0f, looping, std::move(channel_map));
    return {};
}

// Every stream plays on the one output, whatever the route.
std::optional<std::uint32_t> DevioAudioBackend::streaming_sample_rate(const ResolvedAudioRoute&) {
    return output_sample_rate();
}

Result<void> DevioAudioBackend::play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                                   StreamingVoiceOptions options,
                                                   std::optional<SourceChannelMap> channel_map) {
    devio_log()->info("DevioAudioBackend::play_streaming_pcm cue_id={} rate={} ch={}", key, reader.config().sample_rate,
                      reader.config().channels);
    // The render pass uses one source frame per output frame, so a reader at another rate would
    // play at the wrong speed. It is refused before the key's present voice is touched.
    if (reader.config().sample_rate != output_sample_rate())
        return fail(stream_rate_mismatch(reader.config().sample_rate, output_sample_rate()));
    state_->reap();
    auto voice = DevioVoice::for_stream(std::move(reader));
    // A NaN or infinite gain starts the voice silent, unless the key has a remembered volume.
    const float initial = std::isfinite(options.initial_gain) ? options.initial_gain : 0.0f;
    state_->start_voice(key, std::move(voice), initial, options.looping, std::move(channel_map));
    return {};
}

void DevioAudioBackend::set_channel_map(std::string_view key, std::optional<SourceChannelMap> channel_map) {
    // No map becomes an empty map, with which mix_frame sends source channel i to output i.
    SourceChannelMap next = channel_map ? std::move(*channel_map) : SourceChannelMap{};
    state_->with_voice(key, [&](DevioVoice& voice) { state_->set_map(voice, std::move(next)); });
}

Result<void> DevioAudioBackend::preload(const std::string& path) {
    if (auto checked = check_audio_path(path); !checked) return checked;
    // The decoder is opened just to learn whether the file can be, and is dropped at once.
    if (auto decoder = file_stream::open(path, 0); !decoder)
        return fail(fmt::format("Failed to decode '{}': {}", path, decoder.error()));
    state_->preloaded.insert(path);
    return {};
}

void DevioAudioBackend::clear_preload(std::string_view path) {
    auto it = state_->preloaded.find(path);
    if (it == state_->preloaded.end()) return;
    state_->preloaded.erase(it);
    devio_log()->info("DevioAudioBackend::clear_preload path={}", path);
}

void DevioAudioBackend::clear_all_preloads() {
    if (state_->preloaded.empty()) return;
    devio_log()->info("DevioAudioBackend::clear_all_preloads count={}", state_->preloaded.size());
    state_->preloaded.clear();
}

void DevioAudioBackend::insert_preload(const std::string& path, AudioFileHandle file) {
    state_->preloaded.insert(path);
    // Every voice opens its own file; the handed-over one is closed here.
    AudioFileHandle closed = std::move(file);
}

bool DevioAudioBackend::has_preload(std::string_view path) const { return state_->preloaded.contains(path); }

void DevioAudioBackend::pause(std::string_view key) {
    // The render pass skips a paused voice whole, so its position stands still and resume() goes
    // on from there.
    state_->with_voice(key, [](DevioVoice& voice) { voice.playing.store(false); });
}

void DevioAudioBackend::resume(std::string_view key) {
    state_->with_voice(key, [](DevioVoice& voice) { voice.playing.store(true); });
}

// Works without a voice too: the remembered volume still goes, so the next play starts at its own
// gain.
void DevioAudioBackend::stop(std::string_view key) {
    std::vector<std::unique_ptr<DevioVoice>> stopped;
    if (auto it = state_->voices.find(key); it != state_->voices.end())
        stopped.push_back(std::move(state_->voices.extract(it).mapped()));
    state_->unpublish(std::move(stopped));
    if (auto it = state_->volumes.find(key); it != state_->volumes.end()) state_->volumes.erase(it);
    // Unlike `volumes`, the meter maps have no transparent comparison, so the key is copied into a
    // string for the lookup.
    if (auto it = state_->meters.find(std::string(key)); it != state_->meters.end()) state_->meters.erase(it);
    if (auto it = state_->energies.find(std::string(key)); it != state_->energies.end()) state_->energies.erase(it);
}

void DevioAudioBackend::stop_all() {
    std::vector<std::unique_ptr<DevioVoice>> stopped;
    for (auto& [key, voice] : state_->voices) stopped.push_back(std::move(voice));
    // The loop left null pointers in the map; it is emptied before unpublish(), or publish() would
    // put them in the callback's list.
    state_->voices.clear();
    state_->unpublish(std::move(stopped));
    state_->volumes.clear();
    state_->meters.clear();
    state_->energies.clear();
}

// False for a paused voice, for which has_player() stays true.
bool DevioAudioBackend::is_playing(std::string_view key) const {
    auto it = state_->voices.find(key);
    return it != state_->voices.end() && it->second->is_sounding();
}

bool DevioAudioBackend::has_player(std::string_view key) const {
    auto it = state_->voices.find(key);
    return it != state_->voices.end() && !it->second->finished.load();
}

void DevioAudioBackend::set_volume(std::string_view key, float gain) {
    const float volume = clamp_to_unit(gain);
    state_->remember_volume(key, volume);
    // A playing voice does not jump to the new volume: the next block aims its gain there over a
    // ramp.
    state_->with_voice(key, [volume](DevioVoice& voice) { voice.volume.store(volume); });
}

Result<void> DevioAudioBackend::seek(std::string_view, std::uint64_t) { return fail("seek not supported"); }

std::optional<std::uint64_t> DevioAudioBackend::get_position(std::string_view) const { return std::nullopt; }

void DevioAudioBackend::update_meters() {
    state_->reap();
    // Holds and energies are this thread's alone: the callback writes only
    // its peaks.
    std::map<std::string, MeterReading> meters;
    std::map<std::string, float> energies;
    for (auto& [key, voice] : state_->voices) {
        MeterReading previous;
        // Hold and energy carry over by key, so a voice that replaced another continues them,
        // while its per-channel values start at 0. The new maps hold just the present voices, so
        // keys that are gone drop out at the swap below.
        if (auto it = state_->meters.find(key); it != state_->meters.end()) previous.hold_level = it->second.hold_level;
        if (auto it = state_->energies.find(key); it != state_->energies.end()) previous.energy = it->second;
        MeterReading reading = next_meter_reading(&previous, state_->volume_for(key, 0.0f));
        const float factor = meter_energy_coefficient(reading.gain_level, previous.energy);
        std::vector<ChannelMeter> channels;
        channels.reserve(voice->holds.size());
        for (std::size_t c = 0; c < voice->holds.size(); ++c) {
            // Taking the peak also resets it, so a reading covers the blocks since the last
            // update.
            const float peak = clamp_to_unit(voice->take_peak(c));
            voice->holds[c] = meter_hold(peak, voice->holds[c]);
            // Moves the energy part of the way to the peak: from 0.4, with peak 0.8 and factor
            // 0.5, it goes to 0.6.
            voice->energies[c] += factor * (peak - voice->energies[c]);
            channels.push_back({peak, voice->holds[c], voice->energies[c]});
        }
        reading.channels = std::move(channels);
        energies.emplace(key, reading.energy);
        meters.emplace(key, std::move(reading));
    }
    state_->meters = std::move(meters);
    state_->energies = std::move(energies);
}

std::map<std::string, MeterReading> DevioAudioBackend::get_meter_readings() const { return state_->meters; }

std::map<std::string, float> DevioAudioBackend::get_energy_readings() const { return state_->energies; }

}  // namespace tiberlin::audio
