#pragma once
// The engine's LTC outputs: the readiness the front end sees and the outputs
// obey, the LTC a cue owns while it runs, and the test output. The voices
// themselves play on the engine's backends: an output that ends hands its
// voice back to the engine, which stops it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cue/records.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_status.hpp"

namespace tiberlin::audio {
class LtcStream;  // audio/ltc_stream.hpp
struct AudioBus;
struct OutputDeviceInfo;
}  // namespace tiberlin::audio

namespace tiberlin::cue {
class CueList;
struct CueId;
}  // namespace tiberlin::cue

namespace tiberlin::core {

struct LtcOutputsTestView;

class LtcOutputs {
public:
    // A cue's LTC taken off the output. The caller stops its voice, then
    // lets this go, which joins the feeder (at most one chunk's work), once
    // the engine lock is let go.
    struct EndedCueLtc {
        timecode::ActiveCueLtcOutput output;
        std::shared_ptr<audio::LtcStream> stream;
    };
    // The test output's voice and the device whose backend plays it (none:
    // the engine's own backend).
    struct TestVoice {
        std::string voice_id;
        std::optional<std::string> device_key;
    };

    LtcOutputs();
    ~LtcOutputs();
    LtcOutputs(const LtcOutputs&) = delete;
    LtcOutputs& operator=(const LtcOutputs&) = delete;

    // `duration_ms` after `now_ms`; a deadline past the clock's range is
    // never reached.
    static std::uint64_t deadline_after(std::uint64_t now_ms, std::uint64_t duration_ms);

    // ---- Readiness ----------------------------------------------------------

    // The change stamps of what a readiness is judged from beside the cue
    // list (its version stands for it): the timecode settings that hold the
    // policy, the buses and the device list.
    struct ReadinessStamps {
        std::uint64_t timecode_config = 0;
        std::uint64_t buses = 0;
        std::uint64_t devices = 0;
        bool operator==(const ReadinessStamps&) const = default;
    };

    // Judges the outputs against the policy, the buses and the devices, and
    // brings the show's LTC assignment counts up to `cues`, following only
    // the cues that changed since the last count. Judged again only when a
    // stamp, the preflight outcome or the lock differs from the last refresh,
    // or the cues changed: most refreshes change none of them.
    void refresh_readiness(const timecode::LtcOutputPolicy& policy, std::span<const audio::AudioBus> buses,
                           std::span<const audio::OutputDeviceInfo> devices, bool preflight_passing,
                           const cue::CueList& cues, bool show_locked, const ReadinessStamps& stamps);
    // Each none until the first refresh.
    const std::optional<timecode::LtcOutputReadinessSummary>& readiness() const { return readiness_; }
    const std::optional<timecode::CueLtcPlaybackPolicyReadinessSummary>& cue_readiness() const {
        return cue_readiness_;
    }
    // The preflight outcome the last refresh was given: unknown before the
    // first one.
    timecode::PreflightOutcome preflight_outcome() const;
    bool preflight_passed() const { return preflight_outcome() == timecode::PreflightOutcome::passed; }

    // ---- The LTC a cue owns -------------------------------------------------

    // The cue's LTC plays as `output`, fed by `stream` (none: a signal made
    // whole), and the runtime shows `running`.
    void start_cue(timecode::ActiveCueLtcOutput output, std::shared_ptr<audio::LtcStream> stream,
                   timecode::CueLtcRuntimeStatus running);
    // A cue's LTC did not start for what readiness found: the runtime shows why.
    void show_cue_blocked(timecode::CueLtcRuntimeStatus blocked);
    // The output a cue owns now, if any.
    const timecode::ActiveCueLtcOutput* cue_output() const { return cue_output_ ? &*cue_output_ : nullptr; }
    // Whether the cue's LTC has reached its deadline at `now_ms`.
    bool cue_due(std::uint64_t now_ms) const { return cue_output_ && now_ms >= cue_output_->deadline_ms; }
    // Takes the cue's LTC off the output, when one plays and `cue` (if
    // given) owns it; the runtime goes back to idle.
    std::optional<EndedCueLtc> end_cue(const std::optional<cue::CueId>& cue);
    // The cue LTC runtime; none until the first readiness refresh.
    const std::optional<timecode::CueLtcRuntimeStatus>& cue_runtime() const { return cue_runtime_; }

    // ---- The test output ----------------------------------------------------

    // The test output plays `voice` until `deadline_ms`, as `status` says.
    void start_test(timecode::LtcTestOutputStatus status, TestVoice voice, std::uint64_t deadline_ms);
    // The test output ends, its status shows it inactive; the voice it
    // played, if any, for the caller to stop.
    std::optional<TestVoice> stop_test();
    bool test_playing() const { return test_voice_.has_value(); }
    bool test_due(std::uint64_t now_ms) const { return test_deadline_ms_ && now_ms >= *test_deadline_ms_; }
    // The status as of `now_ms`: the time left while it plays, the inactive
    // status otherwise.
    timecode::LtcTestOutputStatus test_status(std::uint64_t now_ms) const;

    // ---- A new show ---------------------------------------------------------

    // The old show's assignment counts go (the next refresh counts the new
    // show afresh), and the cue LTC runtime is idle again, whatever the old
    // show's last cue LTC left there. Its voices were ended by the engine
    // first.
    void reset_for_new_show();
    // The same for a show that takes the place of this one with its own
    // records: the counts are the records' alone, so the next refresh takes
    // away the old records' and adds the new ones', and the records both
    // shows hold (an undo's) are not counted again.
    void take_new_show();
    // The counts of `cues`, made off the lock for a show loaded in their
    // place: the next refresh follows only what changes after.
    void take_counts(const cue::CueList& cues, const timecode::CueLtcAssignmentCounts& counts);

private:
    friend struct LtcOutputsTestView;

    std::optional<timecode::LtcOutputReadinessSummary> readiness_;
    std::optional<timecode::CueLtcPlaybackPolicyReadinessSummary> cue_readiness_;
    // What the readiness above was last judged from.
    struct JudgedFrom {
        ReadinessStamps stamps;
        bool preflight_passing = false;
        bool show_locked = false;
        bool operator==(const JudgedFrom&) const = default;
    };
    std::optional<JudgedFrom> judged_from_;
    // The show's LTC assignments counted at a cue-list version, over these
    // records (the next count follows only the records that changed).
    timecode::CueLtcAssignmentCounts counts_;
    std::optional<std::uint64_t> counts_version_;
    cue::CueRecords counts_records_;

    std::optional<timecode::ActiveCueLtcOutput> cue_output_;
    // The feeder of the cue-owned LTC voice; dropping it joins the feeder.
    std::shared_ptr<audio::LtcStream> cue_stream_;
    std::optional<timecode::CueLtcRuntimeStatus> cue_runtime_;

    std::optional<timecode::LtcTestOutputStatus> test_status_;
    std::optional<TestVoice> test_voice_;
    std::optional<std::uint64_t> test_deadline_ms_;
};

}  // namespace tiberlin::core
