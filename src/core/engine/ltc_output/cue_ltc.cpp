// LTC started by a cue as it begins running: judged against the policy and
// the show first, then played on the engine's own output for as long as its
// assignment says, owned by that one cue. The cue runs on whatever happens
// to its LTC. The signal is made as it plays, by a feeder a few chunks
// ahead of its voice, so GO costs the same for a second of LTC as for ten
// minutes. The stream is made ready before the cue's sound starts, and
// handed to the backend right after it, so the two start together.

#include <fmt/format.h>

#include "audio/backend.hpp"
#include "audio/ltc_stream.hpp"
#include "audio/synthetic.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/ltc_output/frame_count.hpp"
#include "core/engine/ltc_output/prepared_cue_ltc.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/ltc_output.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_pcm.hpp"
#include "timecode/ltc_timecode.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

constexpr std::uint32_t kCueLtcSampleRate = 48000;
// The longest LTC frame (1/24 s), rounded up: whole frames cover a duration
// and may run past it by less than one frame.
constexpr std::uint64_t kLongestLtcFrameMs = 42;

struct StreamedCueLtc {
    std::string voice_id;
    std::shared_ptr<audio::LtcStream> stream;
};

// What a cue's LTC start finds, in the order it checks: a readiness block,
// a refusal (after taking the output over from another cue, when it got
// that far), or the signal to play.
struct CueLtcPlan {
    std::optional<timecode::CueLtcRuntimeReadiness> blocked;
    std::string refusal;
    bool takes_over = false;
    std::uint64_t duration = 0;
    audio::SyntheticSignalRequest signal;

    bool starts() const { return !blocked && refusal.empty(); }
};

// None for a cue without LTC. Reads the engine, changes nothing.
std::optional<CueLtcPlan> plan_cue_ltc(const Engine& engine, const cue::Cue& cue) {
    if (!cue.ltc_output || !cue.ltc_output->enabled) return std::nullopt;
    const cue::CueLtcOutputAssignment& assignment = *cue.ltc_output;
    const timecode::CueLtcPlaybackPolicy& policy =
        engine.show().timecode_config().ltc_output_policy.cue_ltc_playback_policy;
    CueLtcPlan plan;
    const auto refuse = [&](std::string reason) {
        plan.refusal = std::move(reason);
        return plan;
    };

    const LtcOutputs& ltc = engine.outputs().ltc();
    timecode::CueLtcRuntimeReadiness readiness = timecode::evaluate_cue_ltc_runtime_blockers(
        assignment, policy, ltc.preflight_outcome(), engine.show().show_locked(), ltc.test_playing());
    if (!readiness.ready) {
        plan.blocked = std::move(readiness);
        return plan;
    }

    if (assignment.timing_mode != cue::CueLtcTimingMode::fixed_duration &&
        assignment.timing_mode != cue::CueLtcTimingMode::follow_cue_duration) {
        return refuse("This LTC timing mode is not supported by the beta runtime.");
    }
    const std::uint64_t duration = assignment.timing_mode == cue::CueLtcTimingMode::follow_cue_duration
                                       ? cue.duration_ms
                                       : assignment.duration_ms.value_or(0);
    if (duration == 0) return refuse("Cue LTC duration must be greater than zero");
    if (duration > policy.max_cue_ltc_duration_ms) {
        return refuse(fmt::format("Cue LTC duration {} ms exceeds policy maximum {} ms", duration,
                                  policy.max_cue_ltc_duration_ms));
    }
    if (ltc.cue_output()) {
        if (!(policy.allow_one_active_ltc_cue && policy.stop_previous_ltc_on_new_ltc_cue))
            return refuse("Another cue already owns the LTC output");
        plan.takes_over = true;
    }
    if (assignment.route_mode == cue::CueLtcRouteMode::planned_ltc_route)
        return refuse("Planned-route cue LTC is blocked pending hardware validation");
    if (!assignment.start_timecode) return refuse("LTC assignment is missing a start timecode");
    if (!assignment.frame_rate) return refuse("LTC assignment is missing a frame rate");

    // The stored address carries its own rate; the assignment's rate rules.
    timecode::LtcTimecode start = *assignment.start_timecode;
    start.rate = *assignment.frame_rate;
    auto frames = compute_ltc_frame_count(start.rate, duration);
    if (!frames) return refuse(frames.error());
    plan.duration = duration;
    audio::SyntheticSignalRequest& signal = plan.signal;
    signal.kind = audio::SyntheticSignalKind::Ltc;
    signal.sample_rate = kCueLtcSampleRate;
    signal.channels = 1;
    signal.level_dbfs = policy.safe_output_level_dbfs;
    signal.duration_ms = duration;
    // The policy bounds cue LTC, not the test-signal limit; the frames of
    // the longest duration it allows run up to a frame past it.
    signal.duration_limit_ms = util::saturating_add(policy.max_cue_ltc_duration_ms, kLongestLtcFrameMs);
    signal.ltc = start;
    signal.frame_count = *frames;
    return plan;
}

// The encoder of a cue's LTC, with the checks and failure texts of a
// generated test signal.
Result<timecode::LtcPcmEncoder> cue_ltc_encoder(const audio::SyntheticSignalRequest& request) {
    if (auto valid = audio::validate_synthetic_request(request); !valid) return fail(std::move(valid.error()));
    return timecode::LtcPcmEncoder::create(*request.ltc, request.frame_count,
                                           {request.sample_rate, request.level_dbfs, request.channels});
}

// The signal as a streamed voice on the engine's backend: the prepared
// stream when there is one, else one started from `encoder` now.
// What of `prepared` it does not take stays there, for the caller to let go.
Result<StreamedCueLtc> start_streamed_cue_ltc(Engine& engine, std::optional<timecode::LtcPcmEncoder> encoder,
                                              PreparedCueLtc& prepared) {
    AudioOutputs& out = engine.outputs().audio();
    audio::AudioBackend* backend = out.backend();
    // One LTC signal at a time, as for the test signals.
    for (const std::string& older : out.synthetic_voices().take_kind(audio::SyntheticSignalKind::Ltc)) {
        if (backend) backend->stop(older);
    }
    if (!backend) return fail("Audio backend not available");
    std::optional<audio::LtcStream::Started> started;
    if (prepared.ready()) {
        started.emplace(audio::LtcStream::Started{std::move(prepared.stream), std::move(*prepared.reader)});
    } else {
        auto made = audio::LtcStream::start(std::move(*encoder));
        if (!made) return fail(fmt::format("Synthetic playback failed: {}", made.error()));
        started.emplace(std::move(*made));
    }
    std::string voice_id = audio::next_synthetic_id(audio::SyntheticSignalKind::Ltc);
    if (auto played = backend->play_streaming_pcm(voice_id, std::move(started->reader), {}, std::nullopt); !played) {
        // Its reader is gone: the feeder ends, joined once the lock is let go.
        out.release_later(std::move(started->stream));
        return fail(fmt::format("Synthetic playback failed: {}", played.error()));
    }
    return StreamedCueLtc{std::move(voice_id), std::move(started->stream)};
}

}  // namespace

PreparedCueLtc Engine::prepare_cue_ltc_output(const cue::Cue& cue) {
    PreparedCueLtc prepared;
    const std::optional<CueLtcPlan> plan = plan_cue_ltc(*this, cue);
    if (!plan || !plan->starts()) return prepared;
    // The start would open it too; opened now, the sound and the LTC can
    // be held back together.
    open_audio_backend_if_missing(*this);
    const audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend || !backend->supports_streaming_pcm()) return prepared;
    // A refusal found here is found and reported again by the start.
    auto encoder = cue_ltc_encoder(plan->signal);
    if (!encoder) return prepared;
    auto started = audio::LtcStream::start(std::move(*encoder));
    if (!started) return prepared;
    prepared.stream = std::move(started->stream);
    prepared.reader = std::move(started->reader);
    return prepared;
}

void Engine::start_cue_ltc_output(const cue::Cue& cue, PreparedCueLtc& prepared) {
    std::optional<CueLtcPlan> plan = plan_cue_ltc(*this, cue);
    if (!plan) return;
    const auto did_not_start = [&](const std::string& reason) {
        engine_log()->warn("Cue LTC did not start cue_id={} reason={}", cue.id.text, reason);
    };
    if (plan->blocked) {
        outputs().ltc().show_cue_blocked(
            timecode::CueLtcRuntimeStatus::from_readiness(cue.id.text, cue.name, *cue.ltc_output, *plan->blocked));
        return did_not_start(plan->blocked->summary);
    }
    if (plan->takes_over) stop_active_cue_ltc_internal(std::nullopt);
    if (!plan->refusal.empty()) return did_not_start(plan->refusal);

    // A prepared stream has passed the encoder's checks already.
    std::optional<timecode::LtcPcmEncoder> encoder;
    if (!prepared.ready()) {
        auto made = cue_ltc_encoder(plan->signal);
        if (!made) return did_not_start(made.error());
        encoder.emplace(std::move(*made));
    }

    open_audio_backend_if_missing(*this);
    std::string voice_id;
    std::shared_ptr<audio::LtcStream> stream;
    if (const audio::AudioBackend* backend = outputs().audio().backend();
        !backend || backend->supports_streaming_pcm()) {
        auto streamed = start_streamed_cue_ltc(*this, std::move(encoder), prepared);
        if (!streamed) return did_not_start(streamed.error());
        voice_id = std::move(streamed->voice_id);
        stream = std::move(streamed->stream);
    } else {
        // A backend without PCM streams plays the whole signal made at once.
        auto voice = start_synthetic_signal_for_test(plan->signal);
        if (!voice) return did_not_start(voice.error());
        // Stopping the test signals leaves the cue's LTC alone.
        outputs().audio().synthetic_voices().forget(*voice);
        voice_id = std::move(*voice);
    }

    const std::uint64_t duration = plan->duration;
    const timecode::LtcTimecode& start = *plan->signal.ltc;
    const cue::CueLtcOutputAssignment& assignment = *cue.ltc_output;
    timecode::CueLtcRuntimeStatus status;
    status.state = timecode::CueLtcRuntimeState::running;
    status.state_label = "Running";
    status.active_cue_id = cue.id.text;
    status.active_cue_name = cue.name;
    status.route_mode = "default_test_output";
    status.timing_mode = std::string(timecode::compact_timing_mode(assignment.timing_mode));
    status.start_timecode_label = start.format();
    status.frame_rate_label = std::string(timecode::ltc_rate_label(start.rate));
    const std::uint64_t deadline = LtcOutputs::deadline_after(engine_now_ms(), duration);
    outputs().ltc().start_cue(timecode::ActiveCueLtcOutput{cue.id.text, std::move(voice_id), std::nullopt, deadline},
                              std::move(stream), std::move(status));
}

// The LTC output readiness the engine shows and the LTC outputs obey. Every
// state refresh runs it, so the show's LTC assignment counts follow only the
// cues that changed since they were last brought up to date, and the
// readiness is judged again only when one of its sources moved.
void Engine::recompute_ltc_output_readiness_summary(bool preflight_passing) {
    const LtcOutputs::ReadinessStamps stamps{show().timecode_config_stamp(), show().audio_buses_stamp(),
                                             outputs().audio().device_list_stamp()};
    outputs().ltc().refresh_readiness(show().timecode_config().ltc_output_policy, show().audio_buses(),
                                      outputs().audio().listed_devices(), preflight_passing, show().cue_list(),
                                      show().show_locked(), stamps);
}

}  // namespace tiberlin::core
