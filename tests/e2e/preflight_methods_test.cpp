// preflight.check through the real binary: a fresh engine with the show lock
// on and off, and shows loaded from project files whose variables and
// control cues the checks report on.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"
#include "variables/variable.hpp"

namespace tiberlin::e2e {
namespace {

constexpr const char* kEmptyProject =
    R"({"errors":[{"code":"project.empty","cue_id":null,"message":"This project has no cues. Add at least one cue )"
    R"(before entering Show Mode.","severity":"error","title":"No cues in project"}],"warnings":[]})";

// A cue read from JSON text, so that every member it leaves out takes the
// reader's default, as in a file written by hand.
cue::Cue read_cue(const std::string& members) {
    auto cue = json::from_text<cue::Cue>(R"({"created_at":"","updated_at":"","notes":null,)" + members + "}");
    EXPECT_TRUE(cue.has_value()) << (cue ? "" : cue.error());
    return cue ? *cue : cue::Cue();
}

// Loads a project made of the cues and variables; true when it loaded.
bool load(EngineProcess& engine, std::uint64_t id, std::vector<cue::Cue> cues,
          std::vector<variables::RuntimeVariable> variables = {}) {
    const util::SystemClock clock;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Preflight", clock);
    file.cue_list = project::SharedCueList(std::move(cues));
    file.runtime_variables = std::move(variables);
    const auto path = engine.root() / "show.json";
    std::ofstream(path) << project::write_project_file(file);
    return engine.request(id, "project.load", R"({"path":")" + path.string() + R"("})") == reply(id, "null");
}

// The messages of the issues of one list whose code starts with `prefix`.
std::vector<std::string> messages(const json::Value& result, const char* list, std::string_view prefix) {
    std::vector<std::string> out;
    const json::Value* issues = result.find(list);
    if (!issues || !issues->as_array()) return out;
    for (const json::Value& issue : *issues->as_array()) {
        const std::string* code = issue.find("code")->as_string();
        if (code && code->starts_with(prefix)) out.push_back(*issue.find("message")->as_string());
    }
    return out;
}

TEST(PreflightMethods, AFreshEngineHasNoCuesWithTheShowLockOnOrOff) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "preflight.check"), reply(1, kEmptyProject));
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), reply(2, "null"));
    EXPECT_EQ(engine.request(3, "preflight.check", R"({"ignored":1})"), reply(3, kEmptyProject));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PreflightMethods, VariableFindingsOfALoadedShow) {
    EngineProcess engine;
    variables::RuntimeVariable level;
    level.id = "v1";
    level.name = "Level";
    level.type = variables::RuntimeVariableType::enumeration({"low", "high"});
    level.default_value = variables::RuntimeVariableValue::enumeration("low");
    level.runtime_value = level.default_value;
    const cue::Cue gate = read_cue(
        R"("id":"C1","name":"Gate","cue_type":"memo","start_condition":{"operator":"and","conditions":[)"
        R"({"variable_id":"v1","operator":"eq","value":{"type":"enum","value":"medium"}}]})");
    ASSERT_TRUE(load(engine, 1, {gate}, {level}));

    const json::Value result = result_of(engine.request(2, "preflight.check"));
    EXPECT_EQ(messages(result, "errors", "variable."),
              (std::vector<std::string>{"Cue 'Gate' compares Enum variable 'Level' to a medium value.",
                                        "Cue 'Gate' compares variable 'Level' to 'medium' which is not one of the "
                                        "declared values [\"low\", \"high\"]."}));
    EXPECT_TRUE(messages(result, "warnings", "variable.").empty());
    const json::Value& first = result.find("errors")->as_array()->front();
    EXPECT_EQ(*first.find("code"), json::Value("variable.condition_type_mismatch"));
    EXPECT_EQ(*first.find("cue_id"), json::Value("C1"));
    EXPECT_EQ(first.find("condition_hash"), nullptr);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PreflightMethods, ControlCuesWithTheReadersDefaults) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1,
                     {read_cue(R"("id":"O1","name":"Osc","cue_type":"osc")"),
                      read_cue(R"("id":"M1","name":"Midi","cue_type":"midi","midi_channel":0)"),
                      read_cue(R"("id":"H1","name":"Web","cue_type":"http","http_timeout_ms":99)")}));

    const json::Value result = result_of(engine.request(2, "preflight.check"));
    EXPECT_EQ(messages(result, "errors", ""),
              (std::vector<std::string>{
                  "MIDI cue 'Midi' uses channel 0, which is out of range. Valid channels are 1\u201316.",
                  "HTTP cue 'Web' has a timeout of 99 ms, which is below the minimum of 100 ms."}));
    EXPECT_EQ(messages(result, "warnings", "output."),
              (std::vector<std::string>{"OSC cue 'Osc' uses default test address. Verify target before show.",
                                        "MIDI cue 'Midi' has no output device or profile selected.",
                                        "HTTP cue 'Web' uses default localhost URL. Verify target before show."}));
    // The OSC cue has nothing else to report.
    std::size_t about_osc = 0;
    for (const char* list : {"errors", "warnings"}) {
        for (const json::Value& issue : *result.find(list)->as_array()) {
            if (*issue.find("cue_id") == json::Value("O1")) ++about_osc;
        }
    }
    EXPECT_EQ(about_osc, 1u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
