#pragma once
// Inside access to the visual program for the tests that must see or set
// what no operation does: the number the next seek request gets, video
// records as a test arranges them, and a commissioning entry that is not
// active.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/outputs/visual_program.hpp"

namespace tiberlin::core {

struct VisualProgramTestView {
    static std::uint64_t next_seek_sequence(const VisualProgram& visual) { return visual.seek_sequence_; }
    static void put_video_records(VisualProgram& visual, std::optional<video_transition::VideoProgramState> program,
                                  std::optional<video_transition::VideoNextState> next,
                                  std::optional<video_transition::VideoTransition> transition) {
        visual.program_ = std::move(program);
        visual.next_ = std::move(next);
        visual.transition_ = std::move(transition);
    }
    static void put_commissioning(VisualProgram& visual, const std::string& output_id,
                                  output::CommissioningOutputState state) {
        visual.commissioning_.insert_or_assign(output_id, state);
    }
};

}  // namespace tiberlin::core
