/*
 * Holds the LTC state of the outputs: cached readiness, the LTC one cue owns and a test output.
 * Refreshes judge readiness again only when their inputs changed, and follow the cue list by
 * adjusting running assignment counts instead of recounting. Starting and ending a cue or a test
 * only changes the records here; the stream or voice is handed back to the caller on ending.
 */
#include "core/engine/outputs/ltc_outputs.hpp"

#include <utility>

#include "audio/ltc_stream.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/record_changes.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

LtcOutputs::LtcOutputs() = default;
LtcOutputs::~LtcOutputs() = default;

std::uint64_t LtcOutputs::deadline_after(std::uint64_t now_ms, std::uint64_t duration_ms) {
    return util::saturating_add(now_ms, duration_ms);
}

// Two caches are checked apart: the stamps with the preflight and lock flags, and the cue list's
// version. The cue readiness reads both, so a change in either computes it again.
void LtcOutputs::refresh_readiness(const timecode::LtcOutputPolicy& policy, std::span<const audio::AudioBus> buses,
                                   std::span<const audio::OutputDeviceInfo> devices, bool preflight_passing,
                                   const cue::CueList& cues, bool show_locked, const ReadinessStamps& stamps) {
    const JudgedFrom from{stamps, preflight_passing, show_locked};
    const bool sources_kept = judged_from_ == from;
    const bool counts_kept = counts_version_ == cues.version();
    // Comes before the early return, so a runtime status exists after any refresh.
    if (!cue_runtime_) cue_runtime_ = timecode::CueLtcRuntimeStatus{};
    if (sources_kept && counts_kept) return;
    judged_from_ = from;

    if (!sources_kept) {
        readiness_ = timecode::compute_ltc_output_readiness_summary(policy, buses, devices, preflight_passing);
    }

    if (!counts_kept) {
        const cue::CueRecords& now = cues.cues();
        // The old run is b0 to b1, the new one n0 to n1. With serials A B C before and C A D now,
        // A and C stay, B is subtracted and D added. A record that moved between two runs is
        // subtracted in one and added in the other, which cancels out.
        cue::for_each_changed_run(counts_records_, now,
                                  [&](std::size_t b0, std::size_t b1, std::size_t n0, std::size_t n1) {
                                      // A record on both sides only moved: what it counts stays.
                                      cue::PositionsByKey after(n1 - n0);
                                      for (std::size_t p = n0; p < n1; ++p) after.add(now.serial(p), p);
                                      std::vector<bool> stayed(n1 - n0, false);
                                      for (std::size_t p = b0; p < b1; ++p) {
                                          const std::size_t q = after.find(counts_records_.serial(p));
                                          // A new position pairs with one old record only; a
                                          // second old record with the same serial is subtracted.
                                          if (q != cue::PositionsByKey::npos && !stayed[q - n0]) {
                                              stayed[q - n0] = true;
                                              continue;
                                          }
                                          timecode::remove_cue_ltc_assignment(counts_, counts_records_[p]);
                                      }
                                      for (std::size_t p = n0; p < n1; ++p) {
                                          if (!stayed[p - n0]) timecode::add_cue_ltc_assignment(counts_, now[p]);
                                      }
                                  });
        // Replaced only after the walk, which subtracts the old records by reading them from here.
        counts_records_ = now;
        counts_version_ = cues.version();
    }
    cue_readiness_ = timecode::compute_cue_ltc_playback_policy_readiness(policy.cue_ltc_playback_policy, counts_,
                                                                         preflight_passing, show_locked);
}

// Answers from the last computed summary, so it is unknown until the first refresh.
timecode::PreflightOutcome LtcOutputs::preflight_outcome() const {
    if (!readiness_) return timecode::PreflightOutcome::unknown;
    return readiness_->preflight_passing ? timecode::PreflightOutcome::passed : timecode::PreflightOutcome::not_passed;
}

void LtcOutputs::start_cue(timecode::ActiveCueLtcOutput output, std::shared_ptr<audio::LtcStream> stream,
                           timecode::CueLtcRuntimeStatus running) {
    cue_output_ = std::move(output);
    cue_stream_ = std::move(stream);
    cue_runtime_ = std::move(running);
}

void LtcOutputs::show_cue_blocked(timecode::CueLtcRuntimeStatus blocked) { cue_runtime_ = std::move(blocked); }

// Without a cue, ends whichever one owns the output; with one, ends it only if it is the owner.
// When no cue owns the output, a blocked status stays shown.
std::optional<LtcOutputs::EndedCueLtc> LtcOutputs::end_cue(const std::optional<cue::CueId>& cue) {
    if (!cue_output_) return std::nullopt;
    if (cue && cue_output_->cue_id != cue->text) return std::nullopt;
    EndedCueLtc ended{std::move(*cue_output_), std::move(cue_stream_)};
    cue_output_.reset();
    cue_stream_.reset();
    cue_runtime_ = timecode::CueLtcRuntimeStatus{};
    return ended;
}

void LtcOutputs::start_test(timecode::LtcTestOutputStatus status, TestVoice voice, std::uint64_t deadline_ms) {
    test_status_ = std::move(status);
    test_voice_ = std::move(voice);
    test_deadline_ms_ = deadline_ms;
}

// The status is kept but marked inactive, and a second call returns no voice.
std::optional<LtcOutputs::TestVoice> LtcOutputs::stop_test() {
    std::optional<TestVoice> voice = std::exchange(test_voice_, std::nullopt);
    test_deadline_ms_.reset();
    if (test_status_) {
        test_status_->active = false;
        test_status_->remaining_ms = 0;
    }
    return voice;
}

timecode::LtcTestOutputStatus LtcOutputs::test_status(std::uint64_t now_ms) const {
    if (!test_status_ || !test_status_->active) return timecode::LtcTestOutputStatus{};
    timecode::LtcTestOutputStatus status = *test_status_;
    // Compared before subtracting, as the unsigned difference would wrap. A deadline of 5000 at
    // 4200 leaves 800, and at 5000 or later 0, though the test stays active until stop_test.
    status.remaining_ms = test_deadline_ms_ && *test_deadline_ms_ > now_ms ? *test_deadline_ms_ - now_ms : 0;
    return status;
}

// Counts, records and version must describe the same list, since the next refresh applies only the
// differences from these records.
void LtcOutputs::take_counts(const cue::CueList& cues, const timecode::CueLtcAssignmentCounts& counts) {
    counts_ = counts;
    counts_records_ = cues.cues();
    counts_version_ = cues.version();
    // The cue readiness follows the counts taken at the next refresh.
    judged_from_.reset();
}

// The records are emptied with the counts, so the next refresh adds each cue of the new list
// starting from zero.
void LtcOutputs::reset_for_new_show() {
    counts_ = {};
    counts_version_.reset();
    counts_records_ = {};
    take_new_show();
}

void LtcOutputs::take_new_show() {
    // A blocked status names a cue of the old show; the new one starts idle,
    // as the engine does once its readiness is first judged.
    if (cue_runtime_) cue_runtime_ = timecode::CueLtcRuntimeStatus{};
}

}  // namespace tiberlin::core
