// The levels of the cues that sound: every tick (and after a bus level
// changes) each playing cue gets its volume from its fade-in, its fade-out
// towards the end or its stop fade, times its bus's level, mute and live
// trim. Also the bus controls and the edit of a cue's channel routing.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bus.hpp"
#include "audio/route_runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/channel_mix.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "project/schema/project_file.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }
float unit_range(float value) { return std::clamp(finite_or_zero(value), 0.0f, 1.0f); }

// How far ahead of each tick the gains are set, and the length of their
// ramps: a little longer than the idle tick's pause.
constexpr std::uint64_t kGainRampMs = 110;

float curve(cue::FadeCurve shape, float x) { return shape == cue::FadeCurve::exponential ? x * x : x; }

// The level of a running cue `t` ms into its body, before bus and route.
float running_level(const cue::Cue& cue, const CueTimer& timer, std::uint64_t t) {
    // A volume beyond 0..1 or not a number (a hand-written file) is held to
    // the range rather than trusted.
    const float volume = unit_range(cue.volume);
    float level = volume;
    if (t < cue.fade_in_ms)
        level = volume * curve(cue.fade_curve, static_cast<float>(t) / static_cast<float>(cue.fade_in_ms));
    if (!timer.holds_until_stopped) {
        const std::uint64_t length = std::min(timer.duration_ms, cue.fade_out_ms);
        const std::uint64_t remaining = timer.duration_ms > t ? timer.duration_ms - t : 0;
        if (remaining < length) {
            level = std::min(
                level, volume * curve(cue.fade_curve, static_cast<float>(remaining) / static_cast<float>(length)));
        }
    }
    return std::clamp(level, 0.0f, volume);
}

// The next point after `t` where the running level's course bends (the end
// of the fade-in, the start of the fade-out, the end): a ramp stops there,
// so a straight ramp does not cut the corner.
std::optional<std::uint64_t> next_bend(const cue::Cue& cue, const CueTimer& timer, std::uint64_t t) {
    std::optional<std::uint64_t> bend;
    const auto consider = [&](std::uint64_t at) {
        if (at > t && (!bend || at < *bend)) bend = at;
    };
    consider(cue.fade_in_ms);
    if (!timer.holds_until_stopped) {
        consider(timer.duration_ms - std::min(timer.duration_ms, cue.fade_out_ms));
        consider(timer.duration_ms);
    }
    return bend;
}

RunningTarget running_target(const cue::Cue& cue, const CueTimer& timer, std::uint64_t t, float factor,
                             std::uint64_t ramp_ms) {
    if (const auto bend = next_bend(cue, timer, t)) ramp_ms = std::min(ramp_ms, *bend - t);
    return {factor * running_level(cue, timer, t), factor * running_level(cue, timer, t + ramp_ms), ramp_ms};
}

// The cue's bus: its level (0 when muted, 1 for a bus the show lacks) times
// its live trim, within 0..1.
float bus_level(const Engine& engine, const cue::Cue& cue) {
    const std::string bus_id = cue.audio_bus_id.value_or(std::string(audio::kMasterBusId));
    const audio::AudioBus* bus = engine.show().find_audio_bus(bus_id);
    const float bus_gain = !bus ? 1.0f : bus->muted ? 0.0f : finite_or_zero(bus->volume);
    const float runtime_gain = finite_or_zero(engine.outputs().audio().bus_gain(bus_id));
    return std::clamp(bus_gain * runtime_gain, 0.0f, 1.0f);
}

// The cue's bus level, or 0 for a cue routed nowhere.
float output_level(const Engine& engine, const cue::Cue& cue) {
    return cue.audio_output_route == cue::AudioOutputRoute::none ? 0.0f : bus_level(engine, cue);
}

}  // namespace

float Engine::effective_volume(const cue::Cue& cue) const { return finite_or_zero(cue.volume) * bus_level(*this, cue); }

void Engine::update_audio_fades() {
    const util::MonoTime now = environment().clock->now_mono();
    // Each level goes to the mixer as a target that the gain reaches one
    // ramp later, taken from the fade where it will be by then: between
    // ticks the gain follows the fade sample by sample, and at each tick it
    // is the fade's value there. A ramp ends early where the fade bends or
    // ends.
    struct Target {
        const cue::CueId* cue_id;
        float volume;
        std::uint32_t ramp_ms;
    };
    std::vector<Target> levels;
    playback().timers().for_each([&](const cue::CueId& cue_id, CueTimer& timer) {
        if (timer.phase != CuePhase::running && timer.phase != CuePhase::fading_out) return;
        const cue::Cue* cue = get_cue(cue_id);
        if (!cue) return;
        const bool sounds =
            (cue->cue_type == cue::CueType::audio && cue->file_path) ||
            (cue->cue_type == cue::CueType::video && cue->video_path && outputs().audio().sounds_video(cue_id));
        if (!sounds) return;
        const float factor = output_level(*this, *cue);

        float volume = 0;
        float ahead = 0;
        std::uint64_t ramp_ms = kGainRampMs;
        if (timer.phase == CuePhase::running) {
            const RunningTarget target = running_target(*cue, timer, ms_in_phase(timer, now), factor, ramp_ms);
            volume = target.volume;
            ahead = target.ahead;
            ramp_ms = target.ramp_ms;
        } else {
            if (!timer.fade_started_at || !timer.fade_ms) return;
            const std::uint64_t fade_ms = *timer.fade_ms;
            const std::uint64_t since = util::ms_between(*timer.fade_started_at, now);
            auto left_at = [&](std::uint64_t at) {
                if (fade_ms == 0) return 0.0f;
                return 1.0f - std::min(static_cast<float>(at) / static_cast<float>(fade_ms), 1.0f);
            };
            const float scale = factor * unit_range(cue->volume);
            ramp_ms = fade_ms > since ? std::min(ramp_ms, fade_ms - since) : 0;
            volume = std::clamp(scale * left_at(since), 0.0f, 1.0f);
            ahead = std::clamp(scale * left_at(since + ramp_ms), 0.0f, 1.0f);
        }
        timer.current_gain = volume;
        levels.push_back({&cue_id, ahead, static_cast<std::uint32_t>(ramp_ms)});
    });
    update_actor_voice_track_levels(now);
    update_preview_fade(now);
    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        for (const Target& level : levels) backend->set_volume_ramped(level.cue_id->text, level.volume, level.ramp_ms);
    }
}

RunningTarget Engine::voice_start_target(const cue::Cue& cue) const {
    const CueTimer* timer = cue_timer(cue.id);
    if (!timer || timer->phase != CuePhase::running) {
        const float level = cue.fade_in_ms > 0 ? 0.0f : effective_volume(cue);
        return {level, level, 0};
    }
    // The voice starts where the fade is now and is already on its way to
    // the fade's next bend: the ticks only refine that course, so a first
    // tick that comes late (a loaded machine) never finds the gain still at
    // its start and jumps.
    return running_target(cue, *timer, ms_in_phase(*timer, environment().clock->now_mono()), output_level(*this, cue),
                          std::numeric_limits<std::uint32_t>::max());
}

void Engine::start_voice_level(const cue::Cue& cue) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend) return;
    const RunningTarget target = voice_start_target(cue);
    backend->set_volume(cue.id.text, target.volume);
    if (target.ramp_ms > 0 && target.ahead != target.volume)
        backend->set_volume_ramped(cue.id.text, target.ahead, static_cast<std::uint32_t>(target.ramp_ms));
}

Result<void> Engine::set_bus_volume(const std::string& bus_id, float volume) {
    if (!show().set_bus_volume(bus_id, unit_range(volume))) return fail(fmt::format("Bus not found: {}", bus_id));
    update_audio_fades();
    check_preview_completion();
    sync_state();
    return {};
}

Result<void> Engine::set_bus_mute(const std::string& bus_id, bool muted) {
    if (!show().set_bus_muted(bus_id, muted)) return fail(fmt::format("Bus not found: {}", bus_id));
    update_audio_fades();
    sync_state();
    return {};
}

Result<void> Engine::set_bus_volume_runtime(const std::string& bus_id, float gain) {
    if (!show().find_audio_bus(bus_id)) return fail(fmt::format("Bus not found: {}", bus_id));
    outputs().audio().set_bus_gain(bus_id, unit_range(gain));
    update_audio_fades();
    check_preview_completion();
    sync_state();
    return {};
}

Result<void> Engine::cue_update_audio_channel_map(const cue::CueId& cue_id,
                                                  std::optional<std::vector<cue::AudioChannelRoute>> routing) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const cue::Cue* stored = show().cue_list().find(cue_id);
    if (!stored) return fail("Cue not found");
    if (!routing) return {};

    auto gains = build_channel_gains(routing);
    if (!gains) return fail(gains.error());
    std::vector<std::optional<audio::MonoPanEntry>> sends = build_channel_right(routing);
    const audio::ResolvedAudioRoute route = resolve_cue_audio_route(*stored);
    if (route.logical_channel_count > 0) {
        for (const auto& send : sends) {
            if (send && send->partner_channel >= route.logical_channel_count)
                return fail("Mono pan output exceeds the selected bus channel count");
        }
    }
    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        if (auto mixed = backend->set_channel_mix(cue_id.text, *gains, sends); !mixed) return mixed;
        if (auto mixed = backend->set_channel_mix(fmt::format("_preview_{}", cue_id.text), *gains, sends); !mixed)
            return mixed;
    } else {
        const bool neutral = std::all_of(gains->begin(), gains->end(), [](float g) { return g == 1.0f; }) &&
                             std::none_of(sends.begin(), sends.end(), [](const auto& s) { return s.has_value(); });
        if (!neutral) return fail("Audio backend is unavailable");
    }

    project::ProjectFile before = project_snapshot();
    std::optional<audio::SourceChannelMap> channel_map = build_channel_map(routing);
    const cue::Cue original = *stored;
    show().edit_cue_list().update(
        cue_id,
        [&](cue::Cue& c) {
            if (routing->empty()) {
                c.audio_channel_map.reset();
            } else {
                c.audio_channel_map = std::move(*routing);
            }
        },
        *environment().clock);
    const cue::Cue* now = show().cue_list().find(cue_id);
    if (!now) return fail("Cue not found");
    if (same_apart_from_update_time(*now, original)) return {};
    cue_edit::finish(*this, "cue.update", fmt::format("Update channel routing for '{}'", cue_id.text), {cue_id},
                     std::move(before));
    if (audio::AudioBackend* backend = outputs().audio().backend())
        backend->set_channel_map(cue_id.text, std::move(channel_map));
    return {};
}

}  // namespace tiberlin::core
