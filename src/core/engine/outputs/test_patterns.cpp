// Test patterns for setting up the outputs: a commissioning pattern per
// output, kept until it is stopped, and the quick test pattern on the main
// output, which blanks its program while the cues go on running.

#include "core/engine/components.hpp"

namespace tiberlin::core {

namespace {

void blank_program(output::ProgramOutputState& program, output::OutputDisplayMode mode) {
    program.display_mode = mode;
    program.source_cue_id.reset();
    program.image_path.reset();
    program.video_path.reset();
    program.overlays.clear();
    program.visuals.clear();
}

}  // namespace

void Engine::output_commissioning_start(const std::string& output_id, output::CommissioningPattern pattern) {
    outputs().commissioning_output.insert_or_assign(output_id,
                                                    output::CommissioningOutputState{true, pattern, engine_now_ms()});
    sync_state();
}

void Engine::output_commissioning_set_pattern(const std::string& output_id, output::CommissioningPattern pattern) {
    auto found = outputs().commissioning_output.find(output_id);
    if (found != outputs().commissioning_output.end() && found->second.active) {
        found->second.pattern = pattern;
        found->second.started_at_engine_ms = engine_now_ms();
    }
    sync_state();
}

void Engine::output_commissioning_stop(const std::string& output_id) {
    outputs().commissioning_output.erase(output_id);
    sync_state();
}

void Engine::output_test_pattern() {
    output_commissioning_start(std::string(output::kMainOutputId), output::CommissioningPattern::colour_grid);
    blank_program(main_program_output_mut(), output::OutputDisplayMode::test_pattern);
    sync_state();
}

void Engine::output_stop_test_pattern() {
    output_commissioning_stop(std::string(output::kMainOutputId));
    blank_program(main_program_output_mut(), output::OutputDisplayMode::black);
    sync_state();
}

}  // namespace tiberlin::core
