#pragma once
// Inside access to the LTC outputs for the tests that must see what no
// operation shows: the feeder of a cue's LTC, the test output's voice and
// the show's LTC assignment counts, and the count's version forgotten so
// that the next refresh compares every record again.

#include <memory>
#include <optional>

#include "core/engine/outputs/ltc_outputs.hpp"

namespace tiberlin::core {

struct LtcOutputsTestView {
    static const std::shared_ptr<audio::LtcStream>& cue_stream(const LtcOutputs& ltc) { return ltc.cue_stream_; }
    static const std::optional<LtcOutputs::TestVoice>& test_voice(const LtcOutputs& ltc) { return ltc.test_voice_; }
    static const timecode::CueLtcAssignmentCounts& assignment_counts(const LtcOutputs& ltc) { return ltc.counts_; }
    static void forget_counts_version(LtcOutputs& ltc) { ltc.counts_version_.reset(); }
};

}  // namespace tiberlin::core
