// LTC started by a cue as it begins running: judged against the policy and
// the show first, then played on the engine's own output for as long as its
// assignment says, owned by that one cue. The cue runs on whatever happens
// to its LTC. The signal is made as it plays, by a feeder a few chunks
// ahead of its voice, so GO costs the same for a second of LTC as for ten
// minutes, and the LTC starts with the cue's audio.

#include <fmt/format.h>

#include <limits>

#include "audio/ltc_stream.hpp"
#include "audio/synthetic.hpp"
#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "timecode/ltc_pcm.hpp"

namespace tiberlin::core {

namespace {

constexpr std::uint32_t kCueLtcSampleRate = 48000;
// The longest LTC frame (1/24 s), rounded up: whole frames cover a duration
// and may run past it by less than one frame.
constexpr std::uint64_t kLongestLtcFrameMs = 42;

timecode::PreflightOutcome cue_ltc_preflight_outcome(const Engine& engine) {
    const auto& readiness = engine.outputs().ltc_output_readiness;
    if (!readiness) return timecode::PreflightOutcome::unknown;
    return readiness->preflight_passing ? timecode::PreflightOutcome::passed : timecode::PreflightOutcome::not_passed;
}

struct StreamedCueLtc {
    std::string voice_id;
    std::shared_ptr<audio::LtcStream> stream;
};

// The encoder of a cue's LTC, with the checks and failure texts of a
// generated test signal.
Result<timecode::LtcPcmEncoder> cue_ltc_encoder(const audio::SyntheticSignalRequest& request) {
    if (auto valid = audio::validate_synthetic_request(request); !valid) return fail(std::move(valid.error()));
    return timecode::LtcPcmEncoder::create(*request.ltc, request.frame_count,
                                           {request.sample_rate, request.level_dbfs, request.channels});
}

// The encoder's signal as a streamed voice on the engine's backend.
Result<StreamedCueLtc> start_streamed_cue_ltc(Engine& engine, timecode::LtcPcmEncoder encoder) {
    EngineOutputs& out = engine.outputs();
    audio::AudioBackend* backend = out.audio_backend.get();
    // One LTC signal at a time, as for the test signals.
    std::erase_if(out.synthetic_voices, [&](const auto& entry) {
        if (entry.second.kind != audio::SyntheticSignalKind::Ltc) return false;
        if (backend) backend->stop(entry.first);
        return true;
    });
    if (!backend) return fail("Audio backend not available");
    auto started = audio::LtcStream::start(std::move(encoder));
    if (!started) return fail(fmt::format("Synthetic playback failed: {}", started.error()));
    std::string voice_id = audio::next_synthetic_id(audio::SyntheticSignalKind::Ltc);
    if (auto played = backend->play_streaming_pcm(voice_id, std::move(started->reader), {}, std::nullopt); !played)
        return fail(fmt::format("Synthetic playback failed: {}", played.error()));
    return StreamedCueLtc{std::move(voice_id), std::move(started->stream)};
}

}  // namespace

void Engine::start_cue_ltc_output(const cue::Cue& cue) {
    if (!cue.ltc_output || !cue.ltc_output->enabled) return;
    const cue::CueLtcOutputAssignment& assignment = *cue.ltc_output;
    const timecode::CueLtcPlaybackPolicy& policy = show().timecode_config.ltc_output_policy.cue_ltc_playback_policy;
    const auto did_not_start = [&](const std::string& reason) {
        engine_log()->warn("Cue LTC did not start cue_id={} reason={}", cue.id.text, reason);
    };

    const bool test_output_active = outputs().ltc_test_output && outputs().ltc_test_output->active;
    const timecode::CueLtcRuntimeReadiness readiness = timecode::evaluate_cue_ltc_runtime_blockers(
        assignment, policy, cue_ltc_preflight_outcome(*this), show().show_locked, test_output_active);
    if (!readiness.ready) {
        outputs().cue_ltc_runtime =
            timecode::CueLtcRuntimeStatus::from_readiness(cue.id.text, cue.name, assignment, readiness);
        return did_not_start(readiness.summary);
    }

    if (assignment.timing_mode != cue::CueLtcTimingMode::fixed_duration &&
        assignment.timing_mode != cue::CueLtcTimingMode::follow_cue_duration) {
        return did_not_start("This LTC timing mode is not supported by the beta runtime.");
    }
    const std::uint64_t duration = assignment.timing_mode == cue::CueLtcTimingMode::follow_cue_duration
                                       ? cue.duration_ms
                                       : assignment.duration_ms.value_or(0);
    if (duration == 0) return did_not_start("Cue LTC duration must be greater than zero");
    if (duration > policy.max_cue_ltc_duration_ms) {
        return did_not_start(fmt::format("Cue LTC duration {} ms exceeds policy maximum {} ms", duration,
                                         policy.max_cue_ltc_duration_ms));
    }
    if (outputs().active_cue_ltc_output) {
        if (!(policy.allow_one_active_ltc_cue && policy.stop_previous_ltc_on_new_ltc_cue))
            return did_not_start("Another cue already owns the LTC output");
        stop_active_cue_ltc_internal(std::nullopt);
    }
    if (assignment.route_mode == cue::CueLtcRouteMode::planned_ltc_route)
        return did_not_start("Planned-route cue LTC is blocked pending hardware validation");
    if (!assignment.start_timecode) return did_not_start("LTC assignment is missing a start timecode");
    if (!assignment.frame_rate) return did_not_start("LTC assignment is missing a frame rate");

    // The stored address carries its own rate; the assignment's rate rules.
    timecode::LtcTimecode start = *assignment.start_timecode;
    start.rate = *assignment.frame_rate;
    auto frames = compute_ltc_frame_count(start.rate, duration);
    if (!frames) return did_not_start(frames.error());
    audio::SyntheticSignalRequest signal;
    signal.kind = audio::SyntheticSignalKind::Ltc;
    signal.sample_rate = kCueLtcSampleRate;
    signal.channels = 1;
    signal.level_dbfs = policy.safe_output_level_dbfs;
    signal.duration_ms = duration;
    // The policy bounds cue LTC, not the test-signal limit; the frames of
    // the longest duration it allows run up to a frame past it.
    signal.duration_limit_ms = policy.max_cue_ltc_duration_ms >
                                       std::numeric_limits<std::uint64_t>::max() - kLongestLtcFrameMs
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : policy.max_cue_ltc_duration_ms + kLongestLtcFrameMs;
    signal.ltc = start;
    signal.frame_count = *frames;
    auto encoder = cue_ltc_encoder(signal);
    if (!encoder) return did_not_start(encoder.error());

    open_audio_backend_if_missing(*this);
    std::string voice_id;
    std::shared_ptr<audio::LtcStream> stream;
    if (!outputs().audio_backend || outputs().audio_backend->supports_streaming_pcm()) {
        auto streamed = start_streamed_cue_ltc(*this, std::move(*encoder));
        if (!streamed) return did_not_start(streamed.error());
        voice_id = std::move(streamed->voice_id);
        stream = std::move(streamed->stream);
    } else {
        // A backend without PCM streams plays the whole signal made at once.
        auto voice = start_synthetic_signal_for_test(signal);
        if (!voice) return did_not_start(voice.error());
        // Stopping the test signals leaves the cue's LTC alone.
        outputs().synthetic_voices.erase(*voice);
        voice_id = std::move(*voice);
    }

    const std::uint64_t now = engine_now_ms();
    const std::uint64_t deadline = duration > std::numeric_limits<std::uint64_t>::max() - now
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : now + duration;
    outputs().active_cue_ltc_output =
        timecode::ActiveCueLtcOutput{cue.id.text, std::move(voice_id), std::nullopt, deadline};
    outputs().cue_ltc_stream = std::move(stream);

    timecode::CueLtcRuntimeStatus status;
    status.state = timecode::CueLtcRuntimeState::running;
    status.state_label = "Running";
    status.active_cue_id = cue.id.text;
    status.active_cue_name = cue.name;
    status.route_mode = "default_test_output";
    status.timing_mode = std::string(timecode::compact_timing_mode(assignment.timing_mode));
    status.start_timecode_label = start.format();
    status.frame_rate_label = std::string(timecode::ltc_rate_label(start.rate));
    outputs().cue_ltc_runtime = std::move(status);
}

}  // namespace tiberlin::core
