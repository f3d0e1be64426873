/*
 * Plays voices on several output devices, with one mixer per open device. A play asks route_mixer
 * for the route's mixer, which is found by key or alias, or built on first demand. File plays
 * decode through a file_stream and leave a record in file_voices_, which seek and get_position
 * use; buffer and streaming plays drop that record. Channel gains, pans, starting volumes and the
 * hold flag are also kept here, so that voices and mixers made later receive them. The default
 * mixer is opened at construction and stays first in mixers_.
 */
#include "audio/routed_devio_backend.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "audio/diag_tap.hpp"
#include "audio/file_handle.hpp"
#include "audio/file_stream.hpp"
#include "audio/prepared_streams.hpp"
#include "audio/route_runtime.hpp"
#include "audio/routed_devio_mixer.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::audio {

namespace {

namespace devio = platform::devio;

// Key of the first mixer. default_route_for_mixer uses the same text as its fingerprint, so a
// default route leads back to that mixer by plain key lookup; the two must stay equal.
constexpr std::string_view kDefaultMixerKey = "default";
constexpr float kMaxSourceChannelGain = 4.0f;  // +12.04 dB

// The fingerprint identifies the device when there is one, else the name does. Every lookup for a
// route must build its key here, or an open mixer would not be found again.
std::string mixer_key_of(const ResolvedAudioRoute& route) {
    return route.device_fingerprint.empty() ? route.device_name : route.device_fingerprint;
}

// The limit is on the magnitude, so negative gains pass: -4.0 is accepted, 4.1, NaN and infinity
// are not.
bool is_valid_channel_gain(float gain) { return std::isfinite(gain) && std::fabs(gain) <= kMaxSourceChannelGain; }

// Whether the path names a regular file; a FIFO or directory is no audio file.
bool is_existing_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Maps each logical channel straight to the output of the same number: 2 channels give the map {0,
// 1}. The status is set to resolved because a fresh route starts out unbound.
ResolvedAudioRoute default_route_for_mixer(std::uint16_t channels) {
    ResolvedAudioRoute route;
    route.bus_id = "default";
    route.bus_name = "Default";
    route.device_fingerprint = "default";
    route.device_name = "default";
    route.physical_channel_map.reserve(channels);
    for (std::uint16_t c = 0; c < channels; ++c) route.physical_channel_map.push_back(c);
    route.logical_channel_count = channels;
    route.status = AudioBindingStatus::resolved;
    return route;
}

// ---- Construction -----------------------------------------------------------

RoutedDevioAudioBackend::RoutedDevioAudioBackend(std::shared_ptr<devio::Host> host, diag_tap::Tap& tap,
                                                 std::unique_ptr<PerDeviceDevioMixer> default_mixer)
    : host_(std::move(host)), tap_(&tap) {
    // The default mixer must go in first, because default_route takes its channel count from
    // mixers_.front().
    mixers_.emplace_back(std::string(kDefaultMixerKey), std::move(default_mixer));
}

RoutedDevioAudioBackend::~RoutedDevioAudioBackend() {
    // Each mixer stops its stream and completes its tap recording; the
    // sources of the voices go after that.
    mixers_.clear();
}

Result<std::unique_ptr<RoutedDevioAudioBackend>> RoutedDevioAudioBackend::new_with_device(
    std::shared_ptr<devio::Host> host, const std::optional<std::string>& device_name, diag_tap::Tap& tap) {
    // Both branches below replace this value or return; it is there because the Result needs
    // something to start from.
    Result<std::unique_ptr<PerDeviceDevioMixer>> mixer = fail("No default output device available");
    if (device_name) {
        // The name doubles as the key, so a fingerprint finds its device too.
        mixer = PerDeviceDevioMixer::open(*host, *device_name, *device_name, tap);
    } else {
        auto device = host->default_output_device();
        // Only the unnamed case gets here. A named device that cannot be opened is reported by the
        // mixer's own error further down, with no fall back to the default device.
        if (!device) return fail("No default output device available");
        mixer = PerDeviceDevioMixer::build(*device, std::string(kDefaultMixerKey), tap);
    }
    if (!mixer) return fail(fmt::format("Failed to open default audio mixer: {}", mixer.error()));
    return std::unique_ptr<RoutedDevioAudioBackend>(
        new RoutedDevioAudioBackend(std::move(host), tap, std::move(*mixer)));
}

Result<std::unique_ptr<AudioBackend>> open_routed_devio_backend(std::shared_ptr<devio::Host> host,
                                                                const std::optional<std::string>& device_name) {
    auto backend = RoutedDevioAudioBackend::new_with_device(std::move(host), device_name, diag_tap::Tap::process());
    if (!backend) return fail(std::move(backend.error()));
    return std::unique_ptr<AudioBackend>(std::move(*backend));
}

std::string RoutedDevioAudioBackend::backend_name() const { return "routed-devio"; }

bool RoutedDevioAudioBackend::supports_streaming_pcm() const { return true; }

// ---- Mixers -----------------------------------------------------------------

PerDeviceDevioMixer* RoutedDevioAudioBackend::mixer_at(std::string_view mixer_key) const {
    for (const auto& [key, mixer] : mixers_) {
        if (key == mixer_key) return mixer.get();
    }
    // Aliases are further keys for a mixer already in the list. They hold plain pointers, which
    // stay good when the list grows because the mixers live behind unique_ptr, but removing a
    // single mixer would have to remove its aliases too.
    if (auto alias = aliases_.find(mixer_key); alias != aliases_.end()) return alias->second;
    return nullptr;
}

// Gives the key under which the mixer was opened, not an alias, and a null JSON value when no
// mixer has the voice.
json::Value RoutedDevioAudioBackend::voice_mixer_key(std::string_view key) const {
    for (const auto& [mixer_key, mixer] : mixers_) {
        if (mixer->has_player(key)) return json::Value(mixer_key);
    }
    return json::Value();
}

// Searches the mixers in the order they were opened and gives the first one that has the voice, or
// null. Operations addressed by voice key alone find their device this way.
PerDeviceDevioMixer* RoutedDevioAudioBackend::voice_mixer(std::string_view key) const {
    for (const auto& [mixer_key, mixer] : mixers_) {
        if (mixer->has_player(key)) return mixer.get();
    }
    return nullptr;
}

// Finds or opens the mixer of a route in three steps: by key or alias, then by the id of the
// device found, and last by building a new mixer. The first two also go through usable, so a lost
// device gets a reopen attempt before the caller is given its mixer.
Result<PerDeviceDevioMixer*> RoutedDevioAudioBackend::route_mixer(const ResolvedAudioRoute& route) {
    const std::string key = mixer_key_of(route);
    if (auto* existing = mixer_at(key)) return usable(*existing);
    auto device = PerDeviceDevioMixer::find_device(*host_, route.device_name, key);
    if (!device) return fail(std::move(device.error()));
    // A device already open under another name gets no second stream: on
    // hardware that one would fail as busy, and two would mix apart.
    const std::string id = (*device)->id();
    for (const auto& [mixer_key, mixer] : mixers_) {
        if (mixer->device_id() == id) {
            // Later routes with this key stop at mixer_at and skip the device search. The alias is
            // stored even if the mixer then turns out to be unusable.
            aliases_.insert_or_assign(key, mixer.get());
            return usable(*mixer);
        }
    }
    auto opened = PerDeviceDevioMixer::build(**device, key, *tap_);
    if (!opened) return fail(std::move(opened.error()));
    // A new mixer has missed the earlier set_starting_volume and hold_voice_starts calls, so both
    // are repeated before it joins the list. Without this a voice starting on it would ignore its
    // set volume or start during a hold.
    for (const auto& [voice_key, gain] : starting_gains_) (*opened)->set_starting_volume(voice_key, gain);
    if (holding_) (*opened)->hold();
    mixers_.emplace_back(key, std::move(*opened));
    return mixers_.back().second.get();
}

// Returns the mixer at once while its stream is well. After a failure it tries one reopen, and
// only if that fails does the caller get an error.
Result<PerDeviceDevioMixer*> RoutedDevioAudioBackend::usable(PerDeviceDevioMixer& mixer) {
    if (!mixer.stream_failed()) return &mixer;
    // Put together before the reopen is tried, so the error tells of the loss itself and not of
    // the failed reopen. The key stands in for a device without a name.
    const std::string lost =
        lost_output_text(mixer.device_name().empty() ? mixer.key() : mixer.device_name(), mixer.stream_failure());
    // A device that went away and is back plays again from here on.
    if (mixer.reopen(*host_)) return &mixer;
    return fail(lost);
}

// One entry per failed mixer, listing the keys of all voices it still has. The mixers are only
// read here; reopening is left to reopen_lost_outputs and usable.
std::vector<LostOutput> RoutedDevioAudioBackend::lost_outputs() const {
    std::vector<LostOutput> lost;
    for (const auto& [key, mixer] : mixers_) {
        if (!mixer->stream_failed()) continue;
        LostOutput output{mixer->device_name().empty() ? key : mixer->device_name(), mixer->stream_failure(), {}};
        for (const auto& [voice, entry] : mixer->entries()) output.voices.push_back(voice);
        lost.push_back(std::move(output));
    }
    return lost;
}

// Counts the mixers that came back in this call; those whose stream had not failed are neither
// touched nor counted.
std::size_t RoutedDevioAudioBackend::reopen_lost_outputs() {
    std::size_t reopened = 0;
    for (const auto& [key, mixer] : mixers_) {
        if (!mixer->stream_failed()) continue;
        // Still away, or back in a shape its voices cannot play in: tried
        // again at the next change of the device list.
        if (mixer->reopen(*host_)) ++reopened;
    }
    return reopened;
}

// Like route_mixer, but a device that could not be opened gets the route and device named in the
// error. Whether it was open is asked beforehand, since route_mixer can add an alias for the key
// and still fail.
Result<PerDeviceDevioMixer*> RoutedDevioAudioBackend::route_mixer_for_play(const ResolvedAudioRoute& route) {
    // The loss of a device open already is said as it is.
    const bool open = mixer_at(mixer_key_of(route)) != nullptr;
    auto mixer = route_mixer(route);
    if (!mixer && !open)
        return fail(fmt::format("Failed to open audio device '{}' for route '{}': {}", route.device_name,
                                route.bus_name, mixer.error()));
    return mixer;
}

// Collects what a starting voice should take over from earlier set_channel_mix calls. A key with
// no stored gains or pans leaves those settings at their defaults. The channel map is not
// remembered by the backend and has to come with the play.
VoiceSettings RoutedDevioAudioBackend::remembered_settings(std::string_view key,
                                                           std::optional<SourceChannelMap> channel_map) const {
    VoiceSettings settings;
    if (auto it = channel_gains_.find(key); it != channel_gains_.end()) settings.gains = it->second;
    if (auto it = channel_pans_.find(key); it != channel_pans_.end()) settings.pans = it->second;
    settings.channel_map = std::move(channel_map);
    return settings;
}

// ---- Plays ------------------------------------------------------------------

void RoutedDevioAudioBackend::hold_voice_starts() {
    // The flag covers mixers opened while the hold lasts, and the loop covers those already open.
    // Both are needed for every voice to wait until release_voice_starts.
    holding_ = true;
    for (const auto& [key, mixer] : mixers_) mixer->hold();
}

void RoutedDevioAudioBackend::release_voice_starts() {
    holding_ = false;
    for (const auto& [key, mixer] : mixers_) mixer->release();
}

Result<void> RoutedDevioAudioBackend::start_file_voice(std::string_view key, const std::string& path,
                                                       std::uint64_t start_ms, bool looping, std::string_view mixer_key,
                                                       const ResolvedAudioRoute& route) {
    // The key must already lead to an open mixer, as the result is dereferenced unchecked.
    // play_routed sees to that by calling route_mixer first.
    PerDeviceDevioMixer& mixer = *mixer_at(mixer_key);
    // The stream is decoded at the mixer's own rate. This start is also the one a stream prepared
    // under routed_file_stream's key is meant for, so path, position, looping and rate must agree
    // with that key.
    auto started = file_stream::start(path, start_ms, looping, mixer.sample_rate());
    if (!started) return fail(std::move(started.error()));
    for (const std::uint16_t channel : route.physical_channel_map) {
        // Channels count from 0: on an 8-channel device 7 is the last valid one and 8 is refused.
        // A refused route ends here, before any voice has been stopped.
        if (channel >= mixer.channels())
            return fail(
                fmt::format("Route physical channel {} exceeds device channel count {}", channel, mixer.channels()));
    }
    // A file sounds on one device only.
    for (const auto& [other_key, other] : mixers_) {
        // Comes after the open and the channel check, so a play that fails at either leaves the
        // voice sounding on its other device.
        if (other.get() != &mixer) other->stop(key);
    }
    // The file streaming source loops by itself.
    auto played = mixer.play_streaming_pcm(key, std::move(started->reader), {1.0f, false},
                                           remembered_settings(key, std::nullopt), route);
    if (!played) return played;
    // Recorded only once the mixer has accepted the voice. The start position is kept because
    // get_position adds it to what the voice has played, and path and looping because a seek opens
    // the file anew.
    file_voices_.insert_or_assign(std::string(key), FileVoiceEntry{started->duration_ms, path, start_ms, looping});
    tap_->event(diag_tap::voice_start_event(key, path, start_ms, looping, mixer_key, route.bus_id, route.delay_ms));
    return {};
}

// The default mixer's route: it is keyed "default", so the routed plays find
// that mixer and say its loss as it is.
ResolvedAudioRoute RoutedDevioAudioBackend::default_route() const {
    return default_route_for_mixer(mixers_.front().second->channels());
}

Result<void> RoutedDevioAudioBackend::play(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                           bool looping) {
    return play_routed(key, path, start_ms, looping, default_route());
}

Result<void> RoutedDevioAudioBackend::play_routed(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                                  bool looping, const ResolvedAudioRoute& route) {
    // Opens the device if need be, so that start_file_voice finds a mixer under the same key.
    // Errors are passed on without the route and device prefix that route_mixer_for_play adds.
    auto mixer = route_mixer(route);
    if (!mixer) return fail(std::move(mixer.error()));
    return start_file_voice(key, path, start_ms, looping, mixer_key_of(route), route);
}

Result<void> RoutedDevioAudioBackend::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                               bool looping, std::optional<SourceChannelMap> channel_map) {
    return play_pcm_routed(key, std::move(buffer), start_ms, looping, std::move(channel_map), default_route());
}

Result<void> RoutedDevioAudioBackend::play_pcm_routed(std::string_view key, media::PcmBuffer buffer,
                                                      std::uint64_t start_ms, bool looping,
                                                      std::optional<SourceChannelMap> channel_map,
                                                      const ResolvedAudioRoute& route) {
    // The key no longer stands for a file. With the old record left in place, seek would reopen
    // that file over the buffer, and get_position would add its start offset.
    if (auto it = file_voices_.find(key); it != file_voices_.end()) file_voices_.erase(it);
    auto mixer = route_mixer_for_play(route);
    if (!mixer) return fail(std::move(mixer.error()));
    return (*mixer)->play_pcm(key, std::move(buffer), start_ms, looping,
                              remembered_settings(key, std::move(channel_map)), route);
}

Result<void> RoutedDevioAudioBackend::play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                                         StreamingVoiceOptions options,
                                                         std::optional<SourceChannelMap> channel_map) {
    return play_streaming_pcm_routed(key, std::move(reader), options, std::move(channel_map), default_route());
}

Result<void> RoutedDevioAudioBackend::play_streaming_pcm_routed(std::string_view key, StreamingPcmReader reader,
                                                                StreamingVoiceOptions options,
                                                                std::optional<SourceChannelMap> channel_map,
                                                                const ResolvedAudioRoute& route) {
    // Dropped for the same reason as in play_pcm_routed: seek must see that there is no file to
    // reopen under this key.
    if (auto it = file_voices_.find(key); it != file_voices_.end()) file_voices_.erase(it);
    auto mixer = route_mixer_for_play(route);
    if (!mixer) return fail(std::move(mixer.error()));
    return (*mixer)->play_streaming_pcm(key, std::move(reader), options,
                                        remembered_settings(key, std::move(channel_map)), route);
}

// Opens the route's device as a play on it would, so the rate is the one
// the stream will meet.
std::optional<std::uint32_t> RoutedDevioAudioBackend::streaming_sample_rate(const ResolvedAudioRoute& route) {
    auto mixer = route_mixer(route);
    // The reason is dropped here; a play on the same route runs into route_mixer again and reports
    // it.
    if (!mixer) return std::nullopt;
    return (*mixer)->sample_rate();
}

// The same mixer start_file_voice and seek_file_voice take the rate from.
// A device not open yet, or lost (a reopen may change its rate), is left to
// the start itself.
std::optional<PreparedStreamKey> RoutedDevioAudioBackend::routed_file_stream(const std::string& path,
                                                                             std::uint64_t start_ms, bool looping,
                                                                             const ResolvedAudioRoute& route) const {
    const PerDeviceDevioMixer* mixer = mixer_at(mixer_key_of(route));
    if (mixer == nullptr || mixer->stream_failed()) return std::nullopt;
    return PreparedStreamKey{path, start_ms, looping, mixer->sample_rate()};
}

// The key of the stream a seek to this position will ask for, so it can be opened ahead. It must
// match the start in seek_file_voice: the recorded path and looping, the new position, and the
// rate of the mixer that has the voice now. None for voices that are not files.
std::optional<PreparedStreamKey> RoutedDevioAudioBackend::seek_file_stream(std::string_view key,
                                                                           std::uint64_t position_ms) const {
    const auto voice = file_voices_.find(key);
    const PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (voice == file_voices_.end() || mixer == nullptr) return std::nullopt;
    return PreparedStreamKey{voice->second.path, position_ms, voice->second.looping, mixer->sample_rate()};
}

// ---- Channel mix --------------------------------------------------------------

Result<void> RoutedDevioAudioBackend::set_channel_mix(std::string_view key, std::vector<float> gains,
                                                      std::vector<std::optional<MonoPanEntry>> pans) {
    // Everything is checked before anything is stored, so a refused mix leaves both the remembered
    // and the sounding one as they were. An empty pan entry passes.
    const bool gains_valid = std::all_of(gains.begin(), gains.end(), is_valid_channel_gain) &&
                             std::all_of(pans.begin(), pans.end(), [](const std::optional<MonoPanEntry>& entry) {
                                 return !entry || is_valid_channel_gain(entry->partner_gain);
                             });
    if (!gains_valid) return fail("Invalid source-channel gain");

    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer != nullptr) {
        // The width is known only for a voice that a mixer has. Without one, the partner channels
        // are stored unchecked against any bus.
        if (auto width = mixer->route_width(key)) {
            for (const auto& entry : pans) {
                // Channels count from 0, so with a width of 2 the partner may be 0 or 1.
                if (entry && entry->partner_channel >= *width)
                    return fail("Mono pan output exceeds the selected bus channel count");
            }
        }
    }

    // Stored by copy first, because the vectors are moved into the mixer below. The copies give
    // later starts of this key the same mix through remembered_settings.
    channel_gains_.insert_or_assign(std::string(key), gains);
    channel_pans_.insert_or_assign(std::string(key), pans);
    if (mixer != nullptr) mixer->set_mix(key, std::move(gains), std::move(pans));
    return {};
}

void RoutedDevioAudioBackend::set_channel_map(std::string_view key, std::optional<SourceChannelMap> channel_map) {
    // No map is passed on as an empty one. Nothing is stored here, so the call has no effect when
    // no mixer has the voice.
    if (PerDeviceDevioMixer* mixer = voice_mixer(key))
        mixer->set_channel_map(key, std::move(channel_map).value_or(SourceChannelMap{}));
}

// ---- Preloads -----------------------------------------------------------------

Result<void> RoutedDevioAudioBackend::preload(const std::string& path) {
    // Checked first so that a missing path, a directory or a FIFO gets this message and not a
    // system error.
    if (!is_existing_file(path)) return fail(fmt::format("Audio file does not exist: {}", path));
    // Non-blocking, so a path swapped for a FIFO meanwhile cannot hold the engine.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The open is a trial only: it shows whether the file can be read now. Just the path is kept,
    // and a later play opens the file again.
    if (fd < 0) return fail(std::system_category().message(errno));
    ::close(fd);
    preloaded_.insert(path);
    return {};
}

void RoutedDevioAudioBackend::clear_preload(std::string_view path) {
    if (auto it = preloaded_.find(path); it != preloaded_.end()) preloaded_.erase(it);
}

void RoutedDevioAudioBackend::clear_all_preloads() { preloaded_.clear(); }

void RoutedDevioAudioBackend::insert_preload(const std::string& path, AudioFileHandle file) {
    preloaded_.insert(path);
    // Every voice opens its own file; the handed-over one is closed here.
    AudioFileHandle closed = std::move(file);
}

bool RoutedDevioAudioBackend::has_preload(std::string_view path) const { return preloaded_.contains(path); }

// ---- Voice operations -----------------------------------------------------------

void RoutedDevioAudioBackend::set_playing(std::string_view key, bool playing) {
    // Does nothing for a voice that no mixer has.
    if (PerDeviceDevioMixer* mixer = voice_mixer(key)) mixer->set_playing(key, playing);
}

void RoutedDevioAudioBackend::pause(std::string_view key) {
    set_playing(key, false);
    // Recorded whether or not a mixer had the voice; resume and stop do the same.
    tap_->event(json::Value::object({{"kind", "voice_pause"}, {"key", key}}));
}

void RoutedDevioAudioBackend::resume(std::string_view key) {
    set_playing(key, true);
    tap_->event(json::Value::object({{"kind", "voice_resume"}, {"key", key}}));
}

void RoutedDevioAudioBackend::stop(std::string_view key) {
    // Removes the file record but keeps the key's gains and pans, so the next start of this voice
    // sounds with the same mix. stop_all forgets those too, for all keys.
    if (auto it = file_voices_.find(key); it != file_voices_.end()) file_voices_.erase(it);
    if (PerDeviceDevioMixer* mixer = voice_mixer(key)) mixer->stop(key);
    tap_->event(json::Value::object({{"kind", "voice_stop"}, {"key", key}}));
}

void RoutedDevioAudioBackend::stop_all() {
    file_voices_.clear();
    channel_gains_.clear();
    channel_pans_.clear();
    // Asks every mixer, as voices may be spread over several devices. The mixers and their aliases
    // stay, ready for the next play.
    for (const auto& [mixer_key, mixer] : mixers_) mixer->stop_all();
    tap_->event(json::Value::object({{"kind", "voices_clear_all"}}));
}

bool RoutedDevioAudioBackend::is_playing(std::string_view key) const {
    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer == nullptr) return false;
    const MixerVoiceEntry* entry = mixer->entry(key);
    // A paused voice and one that has run out both count as not playing, though has_player can
    // still be true for them.
    return entry != nullptr && entry->playing && !entry->finished();
}

bool RoutedDevioAudioBackend::has_player(std::string_view key) const { return voice_mixer(key) != nullptr; }

// A ramp of 0 ms comes to 0 frames, so there is no fade.
void RoutedDevioAudioBackend::set_volume(std::string_view key, float gain) { set_volume_ramped(key, gain, 0); }

void RoutedDevioAudioBackend::set_starting_volume(std::string_view key, float gain) {
    const float clamped = clamp_to_unit(gain);
    // Whichever device the voice starts on makes it with this gain.
    for (const auto& [mixer_key, mixer] : mixers_) mixer->set_starting_volume(key, clamped);
    // Kept for devices opened later: route_mixer hands these gains to each mixer it builds. Unlike
    // set_volume, this works without a voice under the key.
    starting_gains_.insert_or_assign(std::string(key), clamped);
}

void RoutedDevioAudioBackend::set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms) {
    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer == nullptr) return;
    const float clamped = clamp_to_unit(gain);
    // Turns the ramp into frames at the device's rate: 500 ms at 48000 Hz is 24000 frames. The
    // product is taken in 64 bits, as 100000 ms at that rate already passes the 32-bit range
    // before the division; the result is then capped to fit the mixer's parameter.
    const std::uint64_t frames = std::uint64_t{ramp_ms} * mixer->sample_rate() / 1000;
    mixer->set_gain(key, clamped, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFF'FFFFu)));
}

// ---- Seek and position ------------------------------------------------------------

Result<void> RoutedDevioAudioBackend::seek_file_voice(std::string_view key, std::uint64_t position_ms) {
    // Seeks by opening the file again at the new position and swapping the stream under the voice.
    // The key must have a record in file_voices_, which seek checks before calling.
    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer == nullptr) return fail("No active player for cue");
    const FileVoiceEntry& entry = file_voices_.find(key)->second;
    auto started = file_stream::start(entry.path, position_ms, entry.looping, mixer->sample_rate());
    // Nothing has been changed yet, so when the file cannot be opened the voice keeps its old
    // stream and record.
    if (!started) return fail(std::move(started.error()));

    mixer = voice_mixer(key);
    if (mixer == nullptr || !mixer->replace_stream(key, std::move(started->reader)))
        return fail("No active player for cue");

    FileVoiceEntry& current = file_voices_.find(key)->second;
    // Updated only after the swap succeeded. This is the new offset for get_position; with the old
    // one left in, positions after the seek would be wrong.
    current.start_ms = position_ms;
    current.duration_ms = started->duration_ms;
    tap_->event(json::Value::object(
        {{"kind", "voice_seek_swap"}, {"key", key}, {"target_ms", position_ms}, {"device_fp", voice_mixer_key(key)}}));
    return {};
}

Result<void> RoutedDevioAudioBackend::seek(std::string_view key, std::uint64_t position_ms) {
    // File voices seek by reopening their file, the rest inside the mixer, where seek_buffer turns
    // down voices it cannot move.
    if (file_voices_.contains(key)) return seek_file_voice(key, position_ms);
    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer == nullptr) return fail("No active player for cue");
    if (!mixer->seek_buffer(key, position_ms)) return fail("Seek not supported for streaming PCM");
    return {};
}

std::optional<std::uint64_t> RoutedDevioAudioBackend::get_position(std::string_view key) const {
    PerDeviceDevioMixer* mixer = voice_mixer(key);
    if (mixer == nullptr) return std::nullopt;
    const MixerVoiceEntry* voice = mixer->entry(key);
    // A finished voice has no position, even while its mixer still lists it.
    if (voice == nullptr || voice->finished()) return std::nullopt;
    std::uint64_t position = voice->position_ms();
    if (auto it = file_voices_.find(key); it != file_voices_.end()) {
        const FileVoiceEntry& entry = it->second;
        position = util::saturating_add(position, entry.start_ms);
        // Wraps a looping file back into its length: started at 8000 ms with 5000 ms played of a
        // 10000 ms file, 13000 becomes 3000. The check for 0 avoids a division by zero, and
        // without a known duration the position just keeps growing.
        if (entry.looping && entry.duration_ms && *entry.duration_ms > 0) position %= *entry.duration_ms;
    }
    return position;
}

}  // namespace tiberlin::audio
