// preflight.check under the engine lock on generated shows of 1,000, 5,000
// and 20,000 cues without media: groups of ten (every fifth a scene),
// stops and calls aimed at earlier cues, markers whose mappings fire
// siblings and ancestors, memos and waits gated on runtime variables, and a
// few jumps. The run and the JSON form of its result are timed together, as
// the method does both while it holds the lock. Also the condition hash.

#include <benchmark/benchmark.h>

#include <string>

#include "core/engine/runtime/runtime_records.hpp"
#include "cue/id.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/timeline_marker.hpp"
#include "engine_show.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "preflight/preflight_issue.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "variables/conditions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {
namespace {

// Conditions pick a variable by cue index modulo this count, so each index names a variable that
// exists.
constexpr std::size_t kVariables = 20;

// Builds the show in one pass, in which every cue refers only to cues placed before it. The fixed
// seed gives the same cue ids on each run with the same count.
std::unique_ptr<Engine> make_preflight_show(std::size_t cue_count) {
    auto engine = bench::make_bench_engine();
    for (std::size_t v = 0; v < kVariables; ++v) {
        variables::RuntimeVariable var;
        var.id = "var-" + std::to_string(v);
        var.name = "Variable " + std::to_string(v);
        var.type = variables::RuntimeVariableType::number();
        // Starts at 0 while the conditions below ask for at least 1, so the gates are closed when
        // the check runs.
        var.default_value = variables::RuntimeVariableValue::number(0);
        var.runtime_value = var.default_value;
        testing_view(*engine).runtime().put_variable(var);
    }
    const util::SystemClock clock;
    util::SeededIdSource ids(5);
    std::vector<cue::Cue> cues;
    cues.reserve(cue_count);
    std::string group_id;
    for (std::size_t i = 0; i < cue_count; ++i) {
        // The last digit of the index decides the cue's role. Cue 20 opens a group, 23 is a stop,
        // 25 a call and 27 a wait, all inside group 20; the remaining slots are memos.
        const std::size_t slot = i % 10;
        const cue::CueType type = slot == 0   ? cue::CueType::group
                                  : slot == 3 ? cue::CueType::stop
                                  : slot == 5 ? cue::CueType::call
                                  : slot == 7 ? cue::CueType::wait
                                              : cue::CueType::memo;
        cue::Cue c = cue::Cue::make("Cue " + std::to_string(i), type, clock, ids);
        if (slot == 0) {
            // Copied before the cue is moved into the list. The nine cues that follow use it as
            // their parent, while the groups themselves stay at the top level.
            group_id = c.id.text;
            // Only multiples of ten get here, so this picks groups 0, 50, 100 and so on.
            if (i % 50 == 0) c.group_mode = cue::GroupMode::scene;
            cues.push_back(std::move(c));
            continue;
        }
        c.parent_id = cue::CueId(group_id);
        c.notes = "Stand by";
        c.duration_ms = 1000;
        // Index i - 1 always exists, because cue 0 is a group and has already left through
        // continue. The reference is used only before the push_back at the end of the pass.
        const cue::CueId& earlier = cues[i - 1].id;
        if (type == cue::CueType::stop) c.target_cue_id = earlier;
        if (type == cue::CueType::call) c.call_target_cue_id = earlier;
        if (type == cue::CueType::wait || type == cue::CueType::memo) {
            // A single condition in an "and" list: cue 27 waits for var-7 to reach 1.
            c.start_condition = variables::CueCondition{
                variables::LogicalOperator::and_,
                {variables::AtomicCondition{"var-" + std::to_string(i % kVariables), variables::ComparisonOperator::gte,
                                            variables::RuntimeVariableValue::number(1)}}};
        }
        // The last cue of each group jumps back to the one before it, as 29 does to 28.
        if (slot == 9) {
            c.flow_control = cue::FlowControl{cue::FlowControl::JumpToCue{earlier}};
        }
        if (slot == 2 || slot == 8) {
            cue::TimelineMarker marker;
            marker.id = "m" + std::to_string(i);
            marker.name = "Hit";
            marker.time_ms = 500;
            // Slot 2 aims the marker at its own group and slot 8 at the sibling before it, while
            // the mapping fires the preceding cue in both. Cue 22 thus names group 20 and cue 21;
            // cue 28 names cue 27 twice.
            marker.trigger_cue_id = slot == 2 ? cue::CueId(group_id) : earlier;
            triggers::TriggerMapping mapping;
            mapping.id = "map" + std::to_string(i);
            mapping.target = triggers::TriggerTarget{triggers::InternalCueTarget{earlier}};
            marker.trigger_mappings.push_back(std::move(mapping));
            c.markers.push_back(std::move(marker));
        }
        cues.push_back(std::move(c));
    }
    engine->show().edit_cue_list().assign(std::move(cues));
    ShowDocumentTestView::mark_rows_stale(engine->show());
    // Runs last, on the finished list whose rows are already marked stale.
    engine->sync_state();
    return engine;
}

void BM_PreflightCheck(benchmark::State& state) {
    // Built outside the loop: the iterations all check the same show, and its construction is not
    // timed.
    auto engine = make_preflight_show(static_cast<std::size_t>(state.range(0)));
    std::size_t issues = 0;
    for (auto _ : state) {
        const preflight::PreflightResult result = engine->preflight_check();
        const json::Value reply = json::to_value(result);
        benchmark::DoNotOptimize(reply);
        // Overwritten each time, so the label gives the findings of one run and not a total.
        issues = result.errors.size() + result.warnings.size();
    }
    state.SetLabel(std::to_string(issues) + " issues");
}
BENCHMARK(BM_PreflightCheck)->Arg(1000)->Arg(5000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMillisecond);

void BM_ConditionHash(benchmark::State& state) {
    // The key is built once, which leaves only the hashing in the timed loop.
    const std::string key = "unbound:b1:Unbound";
    for (auto _ : state) benchmark::DoNotOptimize(preflight::compute_condition_hash(key));
}
BENCHMARK(BM_ConditionHash)->Iterations(1'000'000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tiberlin::core
