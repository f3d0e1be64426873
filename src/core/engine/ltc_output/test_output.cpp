// The LTC test output: a finite run of LTC frames on the engine's own output
// or on the single channel planned for the show's LTC bus, for checking
// cabling and the receiving device. It never plays beside cue-owned LTC and
// ends by itself at its deadline.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "audio/routing.hpp"
#include "audio/synthetic.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/ltc_output/frame_count.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "media/types.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_pcm.hpp"
#include "timecode/ltc_test_output_request.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "timecode/ltc_timecode.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// Both routes make their signal at this rate, the planned one through the PCM generator and the
// default one through a synthetic signal request.
constexpr std::uint32_t kTestLtcSampleRate = 48000;
// Both bounds are themselves allowed, and a level outside them is refused, not clamped. The
// refusal text takes the upper bound from its constant but spells out -120, so a change here has
// to be made there too.
constexpr float kMinTestLevelDbfs = -120.0f;
constexpr float kMaxTestLevelDbfs = -12.0f;

// Wide enough for any 64-bit duration times the rate's numerator, which could overflow 64 bits.
// The __extension__ keeps pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 FrameCountU128;

}  // namespace

// Rounds up in integers, so the frames never fall short of the duration. At 25/1 the divisor is
// 1000: 1000 ms gives 25999 / 1000 = 25 frames, and 1001 ms gives 26024 / 1000 = 26.
Result<std::uint64_t> compute_ltc_frame_count(timecode::LtcFrameRate rate, std::uint64_t duration_ms) {
    // Frames per millisecond, exactly.
    const timecode::LtcExactRate exact = timecode::ltc_exact_rate(rate);
    const std::uint64_t multiplier = exact.numerator;
    // Widened before the multiplication, so the product is formed in 64 bits whatever the width of
    // the denominator.
    const std::uint64_t divisor = std::uint64_t{exact.denominator} * 1000;
    const FrameCountU128 frames = (static_cast<FrameCountU128>(duration_ms) * multiplier + divisor - 1) / divisor;
    // Adding divisor - 1 lifts any non-zero product to at least one frame, so 1 ms passes and only
    // 0 ms ends here.
    if (frames == 0) return fail("LTC test output duration is too short for the selected frame rate");
    // The narrowing loses nothing: at fewer than 1000 frames a second the count cannot exceed the
    // duration, which itself fits 64 bits.
    return static_cast<std::uint64_t>(frames);
}

// Every check on the show, the policy, the readiness and the request comes before the running test
// is stopped, so a request refused by them leaves that test playing. The route is started next,
// and the test is recorded only once its voice plays.
Result<timecode::LtcTestOutputStatus> Engine::start_ltc_test_output(const timecode::LtcTestOutputRequest& request) {
    const timecode::LtcOutputPolicy& policy = show().timecode_config().ltc_output_policy;
    if (outputs().ltc().cue_output())
        return fail("A cue-owned LTC output is active; stop it before starting a test signal");
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    if (!policy.test_output_allowed) return fail("LTC test output is not allowed by project policy");
    const auto& readiness = outputs().ltc().readiness();
    if (!readiness) return fail("LTC output readiness has not been evaluated");
    // The policy is asked again through the readiness, which was judged earlier and is a separate
    // record from the policy read above.
    if (!readiness->test_output_allowed_by_policy || !readiness->test_output_ready)
        return fail("LTC test output is not ready");
    if (readiness->blocking_issue_count != 0) return fail("LTC test output is blocked by readiness issues");
    if (request.duration_ms == 0) return fail("LTC test output duration must be greater than zero");
    if (request.duration_ms > policy.max_test_duration_ms) {
        return fail(fmt::format("LTC test output duration {} ms exceeds policy maximum {} ms", request.duration_ms,
                                policy.max_test_duration_ms));
    }
    // NaN fails both comparisons, hence the finiteness test.
    if (!std::isfinite(request.level_dbfs) || request.level_dbfs < kMinTestLevelDbfs ||
        request.level_dbfs > kMaxTestLevelDbfs) {
        return fail(fmt::format("LTC test output level must be between -120 dBFS and {} dBFS", kMaxTestLevelDbfs));
    }

    // From here the earlier test is gone: if the new route then fails, no test output is left
    // playing.
    stop_ltc_test_output_internal();
    auto route =
        request.use_planned_route ? start_planned_ltc_test_output(request) : start_default_ltc_test_output(request);
    if (!route) return fail(std::move(route.error()));

    timecode::LtcTestOutputStatus status;
    status.active = true;
    status.remaining_ms = request.duration_ms;
    status.started_timecode = request.start_timecode.format();
    status.frame_rate = std::string(timecode::ltc_rate_label(request.frame_rate));
    status.duration_ms = request.duration_ms;
    // The labels below come from the route. The default one fills in only its route label, so bus,
    // device and channel stay unset.
    status.route_mode = request.use_planned_route ? "planned_ltc_route" : "default_backend";
    status.route_label = std::move(route->route_label);
    status.bus_label = std::move(route->bus_label);
    status.device_label = std::move(route->device_label);
    status.channel_label = std::move(route->channel_label);
    // The policy's maximum may be any number: the deadline saturates.
    outputs().ltc().start_test(status, {std::move(route->voice_id), std::move(route->device_name)},
                               LtcOutputs::deadline_after(engine_now_ms(), request.duration_ms));
    return status;
}

// Plays on the engine's main backend as an ordinary test signal. The route's device name stays
// unset, and that is how stop_ltc_test_output_internal later knows to look for the voice among the
// test signals.
Result<timecode::LtcTestOutputRoute> Engine::start_default_ltc_test_output(
    const timecode::LtcTestOutputRequest& request) {
    auto frames = compute_ltc_frame_count(request.frame_rate, request.duration_ms);
    if (!frames) return fail(std::move(frames.error()));
    audio::SyntheticSignalRequest signal;
    signal.kind = audio::SyntheticSignalKind::Ltc;
    signal.sample_rate = kTestLtcSampleRate;
    signal.channels = 1;
    signal.level_dbfs = request.level_dbfs;
    signal.duration_ms = request.duration_ms;
    signal.ltc = request.start_timecode;
    signal.frame_count = *frames;
    auto voice = start_synthetic_signal_for_test(signal);
    if (!voice) return fail(std::move(voice.error()));
    timecode::LtcTestOutputRoute route;
    route.voice_id = std::move(*voice);
    route.route_label = "Current/default audio output";
    return route;
}

// Resolves the show's LTC bus to one channel of one device, builds the whole signal in memory and
// plays it on a backend for that device. The device is opened last, so a bad route or a signal
// that cannot be made fails before any backend is asked for.
Result<timecode::LtcTestOutputRoute> Engine::start_planned_ltc_test_output(
    const timecode::LtcTestOutputRequest& request) {
    // The caller checks only the policy and readiness for test output in general; the planned
    // route has its own permission and readiness.
    if (!show().timecode_config().ltc_output_policy.planned_output_allowed)
        return fail("Planned-route LTC output is not allowed by project policy");
    const auto& readiness = outputs().ltc().readiness();
    if (!readiness) return fail("LTC output readiness has not been evaluated");
    if (!readiness->planned_output_allowed_by_policy || !readiness->planned_output_ready)
        return fail("Planned-route LTC output is not ready");

    // The engine's own device list is used when there is one; otherwise the inventory is asked
    // now, while the caller waits.
    const std::vector<audio::OutputDeviceInfo> devices = outputs().audio().device_list()
                                                             ? outputs().audio().listed_devices()
                                                             : environment().output_devices->output_inventory().devices;
    const audio::ResolvedRoute resolved =
        audio::resolve_bus_route(audio::AudioBusRole::ltc, std::nullopt, show().audio_buses(), devices);
    // Any fallback the resolver offers is refused, so the test cannot sound on an output other
    // than the planned one.
    if (resolved.fidelity != audio::RouteFidelity::Exact)
        return fail(fmt::format("Planned LTC route cannot be honored exactly: {}", resolved.summary()));
    if (!resolved.bus_id) return fail("LTC bus not resolved");
    if (!resolved.device_name) return fail("Planned LTC output device is not available");
    if (!resolved.channel_map) return fail("LTC bus has no channel assignment");
    if (resolved.channel_map->size() != 1) return fail("LTC bus must map to exactly one channel");
    const std::string& device_name = *resolved.device_name;
    const std::uint16_t channel = resolved.channel_map->front();

    const auto device = std::ranges::find(devices, device_name, &audio::OutputDeviceInfo::name);
    if (device == devices.end()) return fail("Planned LTC output device is not discovered");
    if (!device->channels) return fail("Planned LTC output device channel count is unknown");
    // Channels count from zero here and from one in the texts: index 2 on a two-channel device is
    // refused as channel 3 exceeding 2.
    if (channel >= *device->channels) {
        return fail(
            fmt::format("LTC target channel {} exceeds device channel count {}", channel + 1, *device->channels));
    }

    auto frames = compute_ltc_frame_count(request.frame_rate, request.duration_ms);
    if (!frames) return fail(std::move(frames.error()));
    auto sequence = timecode::generate_ltc_pcm_sequence(request.start_timecode, *frames,
                                                        {kTestLtcSampleRate, request.level_dbfs, 1});
    if (!sequence) return fail(std::move(sequence.error()));
    const media::PcmBuffer mono{std::move(sequence->samples), sequence->sample_rate, sequence->channels};
    // The mono signal is laid out for the device's full channel count, with the planned channel as
    // its target.
    auto placed = audio::place_mono_signal_on_output_channel(mono, *device->channels, channel);
    if (!placed) return fail(std::move(placed.error()));

    std::string voice_id = audio::next_synthetic_id(audio::SyntheticSignalKind::Ltc);
    auto backend = outputs().audio().open_device_backend(device_name, environment().audio_backend_factory);
    if (!backend)
        return fail(fmt::format("Failed to open planned LTC output device '{}': {}", device_name, backend.error()));
    if (auto played = (*backend)->play_pcm(voice_id, std::move(*placed), 0, false, std::nullopt); !played)
        return fail(fmt::format("Planned LTC playback failed: {}", played.error()));

    timecode::LtcTestOutputRoute route;
    route.voice_id = std::move(voice_id);
    route.device_name = device_name;
    route.channel_label = fmt::format("Ch {}", channel + 1);
    // A bus without a name is shown by its id, which was checked above. A bus named LTC on channel
    // index 2 of a device named Desk reads "LTC on Desk (Ch 3)".
    const std::string bus_name = resolved.bus_name.value_or(*resolved.bus_id);
    route.route_label = fmt::format("{} on {} ({})", bus_name, device_name, *route.channel_label);
    route.bus_label = bus_name;
    route.device_label = device_name;
    return route;
}

// Does nothing when no test is recorded, so it can be called before every start. The record is
// taken out first, and what it held says which backend has the voice.
void Engine::stop_ltc_test_output_internal() {
    const std::optional<LtcOutputs::TestVoice> ended = outputs().ltc().stop_test();
    if (!ended) return;
    // A test signal on the main backend is stopped only while it is still
    // among the test signals.
    if (ended->device_key || outputs().audio().synthetic_voices().forget(ended->voice_id)) {
        outputs().audio().stop_voice_on(ended->device_key, ended->voice_id);
    }
}

timecode::LtcTestOutputStatus Engine::ltc_test_output_status() const {
    // The current time is passed on each call, since the status recorded at the start holds the
    // full duration as its remaining time.
    return outputs().ltc().test_status(engine_now_ms());
}

}  // namespace tiberlin::core
