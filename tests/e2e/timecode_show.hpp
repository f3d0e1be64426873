#pragma once
// A show for the timecode end-to-end tests: memo cues fired by timecode,
// written as a project file and loaded into the engine.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {

// Memo cues (no acknowledgement), one per (id, timecode) with a fire-once
// trigger, loaded as a project with request 1; the events so far are cleared.
inline void load_triggered_memos(EngineProcess& engine,
                                 const std::vector<std::pair<std::string, std::string>>& triggers) {
    const util::SystemClock clock;
    std::vector<cue::Cue> cues;
    for (const auto& [id, timecode] : triggers) {
        cue::Cue c = cue::Cue::make("Memo " + id, cue::CueType::memo);
        c.id = cue::CueId(id);
        c.memo_requires_ack = false;
        c.timecode_trigger = cue::TimecodeTrigger{true, timecode, cue::TimecodeTriggerPolicy::fire_once};
        cues.push_back(std::move(c));
    }
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Timecode", clock);
    file.cue_list = project::SharedCueList(std::move(cues));
    const auto path = engine.root() / "timecode.json";
    std::ofstream(path) << project::write_project_file(file);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
    engine.clear_events();
}

}  // namespace tiberlin::e2e
