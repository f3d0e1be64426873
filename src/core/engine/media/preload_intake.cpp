// The tick's stage for audio preloads: the results of the armed audio cue's
// preload threads. Opened files go to the audio backend, which keeps them
// for GO; the streams prepared for the starts the armed cue's GO would make
// now (its own and those of the cues it starts at once) are kept for it,
// any others go (their decode threads end); a preload
// that failed is logged and counted; a thread gone without a result, or one
// that found no file, leaves nothing to report. Streams kept for a cue no
// longer armed go here too, whatever moved the arming on, and the cue armed
// now has its preload asked for. So do the starts held for cues timecode
// no longer fires next, and those it fires next now are asked for.

#include <algorithm>
#include <vector>

#include "audio/backend.hpp"
#include "audio/prepared_streams.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/types/cue.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

namespace {

bool made_anything(const AudioPreloaded& preloaded) {
    const auto made = [](const PreparedMember& m) { return m.stream || !m.tracks.empty() || m.visual; };
    return preloaded.stream || !preloaded.tracks.empty() || preloaded.visual ||
           std::ranges::any_of(preloaded.members, made);
}

std::vector<ArmedMember> asked_members(const AudioPreloaded& preloaded) {
    std::vector<ArmedMember> asked;
    for (const PreparedMember& member : preloaded.members) asked.push_back(member.member);
    return asked;
}

// Asks the preload thread for the starts of `next` neither held nor in
// flight.
void preload_timecode_next(const ArmedStream& streams, MediaWork& media, const std::vector<ArmedMember>& next) {
    if (next.empty()) return;
    const std::vector<ArmedMember> held = streams.timecode_held();
    std::vector<ArmedMember> asked;
    for (const ArmedMember& start : next) {
        if (std::ranges::find(held, start) == held.end() && !media.timecode_start_in_flight(start))
            asked.push_back(start);
    }
    if (!asked.empty()) media.start_timecode_preload(std::move(asked));
}

void keep_timecode_made(ArmedStream& held, std::vector<PreparedMember> made, const std::vector<ArmedMember>& next) {
    const std::vector<ArmedMember> kept = held.timecode_held();
    std::vector<PreparedMember> wanted;
    for (PreparedMember& member : made) {
        // Made for a start timecode no longer fires next, or one made again.
        if (std::ranges::find(next, member.member) == next.end() ||
            std::ranges::find(kept, member.member) != kept.end()) {
            if (member.visual) held.release(std::move(member.visual->sound));
            continue;
        }
        if (member.stream || !member.tracks.empty() || member.visual) {
            engine_log()->info("Engine preload timecode cue ready cue_id={} streams={} tracks={} visual={}",
                               member.member.cue.text, member.stream ? 1 : 0, member.tracks.size(),
                               member.visual.has_value());
        }
        wanted.push_back(std::move(member));
    }
    held.keep_timecode(std::move(wanted));
}

}  // namespace

void Engine::take_in_audio_preload_results() {
    outputs().audio().armed_stream().keep_only_for(playback().armed_cue_id());
    // A cue's claim goes with its run, whatever ended it.
    outputs().audio().armed_stream().keep_claims_if(
        [&](const cue::CueId& cue) { return playback().timers().active_or_paused(cue); });
    // A GO moves the arming on: the cue armed now is prepared for its GO.
    if (!outputs().audio().armed_stream().asked_for(playback().armed_cue_id())) preload_armed_cue();
    const std::vector<ArmedMember> timecode_next = timecode_next_starts();
    outputs().audio().armed_stream().keep_timecode_only(timecode_next);
    if (media().has_preloads_in_flight()) take_in_preloads_made(timecode_next);
    preload_timecode_next(outputs().audio().armed_stream(), media(), timecode_next);
}

void Engine::take_in_preloads_made(const std::vector<ArmedMember>& timecode_next) {
    const util::MonoTime started = environment().clock->now_mono();
    auto [opened, failed, timecode_failed] = media().take_preload_results();
    // Held as made with nothing: not asked again while they stay next (a
    // thread that cannot start would be tried every tick); their starts
    // open their files as before.
    std::vector<PreparedMember> made_nothing;
    for (ArmedMember& start : timecode_failed) made_nothing.push_back(PreparedMember{std::move(start), {}, {}, {}});
    keep_timecode_made(outputs().audio().armed_stream(), std::move(made_nothing), timecode_next);

    audio::AudioBackend* backend = outputs().audio().backend();
    const cue::Cue* armed = playback().armed_cue_id() ? get_cue(*playback().armed_cue_id()) : nullptr;
    for (auto& [path, preloaded, for_timecode] : opened) {
        if (for_timecode) {
            keep_timecode_made(outputs().audio().armed_stream(), std::move(preloaded.members), timecode_next);
            continue;
        }
        // A preload of a scene has no file of its own.
        if (preloaded.file.is_open() || preloaded.visual) engine_log()->info("Engine preload ready path={}", path);
        // Without a backend the opened file closes here.
        if (backend && preloaded.file.is_open()) backend->insert_preload(path, std::move(preloaded.file));
        if (!made_anything(preloaded) || !armed || armed_start(*armed) != preloaded.start ||
            armed_members(*armed) != asked_members(preloaded)) {
            // A video's sound no GO can take goes now.
            if (preloaded.visual) outputs().audio().armed_stream().release(std::move(preloaded.visual->sound));
            for (PreparedMember& member : preloaded.members) {
                if (member.visual) outputs().audio().armed_stream().release(std::move(member.visual->sound));
            }
            continue;
        }
        if (const auto& stream = preloaded.stream) {
            engine_log()->info("Engine preload stream ready path={} start_ms={} looping={} rate={}", path,
                               stream->key.start_ms, stream->key.looping, stream->key.rate);
        }
        for (const PreparedTrackStream& track : preloaded.tracks) {
            engine_log()->info("Engine preload track stream ready path={} start_ms={} rate={}", track.stream.key.path,
                               track.stream.key.start_ms, track.stream.key.rate);
        }
        if (const auto& visual = preloaded.visual; visual && visual->sound) {
            engine_log()->info("Engine preload video sound {} path={}", *visual->sound ? "ready" : "failed", path);
        }
        for (const PreparedMember& member : preloaded.members) {
            engine_log()->info("Engine preload member ready cue_id={} streams={} tracks={} visual={}",
                               member.member.cue.text, member.stream ? 1 : 0, member.tracks.size(),
                               member.visual.has_value());
        }
        outputs().audio().armed_stream().keep(armed->id, std::move(preloaded.start), std::move(preloaded.stream),
                                              std::move(preloaded.tracks), std::move(preloaded.visual),
                                              std::move(preloaded.members));
    }
    if (!opened.empty() || failed > 0) {
        engine_log()->info("process_pending_preloads processed={} completed={} failed={} in {}us",
                           opened.size() + failed, opened.size(), failed, micros_since(started));
    }
}

}  // namespace tiberlin::core
