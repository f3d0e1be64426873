// Test patterns for setting up the outputs: a commissioning pattern per
// output, kept until it is stopped, and the quick test pattern on the main
// output, which blanks its program while the cues go on running.

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "output/output_registry.hpp"
#include "output/program_output_state.hpp"

namespace tiberlin::core {

void Engine::output_commissioning_start(const std::string& output_id, output::CommissioningPattern pattern) {
    outputs().visual().start_commissioning(output_id, pattern, engine_now_ms());
    sync_state();
}

void Engine::output_commissioning_set_pattern(const std::string& output_id, output::CommissioningPattern pattern) {
    outputs().visual().change_commissioning_pattern(output_id, pattern, engine_now_ms());
    sync_state();
}

void Engine::output_commissioning_stop(const std::string& output_id) {
    outputs().visual().stop_commissioning(output_id);
    sync_state();
}

void Engine::output_test_pattern() {
    output_commissioning_start(std::string(output::kMainOutputId), output::CommissioningPattern::colour_grid);
    outputs().visual().blank(std::string(output::kMainOutputId), output::OutputDisplayMode::test_pattern);
    sync_state();
}

void Engine::output_stop_test_pattern() {
    output_commissioning_stop(std::string(output::kMainOutputId));
    outputs().visual().blank(std::string(output::kMainOutputId), output::OutputDisplayMode::black);
    sync_state();
}

}  // namespace tiberlin::core
