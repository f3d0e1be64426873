#pragma once
// Shows for the end-to-end suites: cues read from JSON text and a project
// file made of them, loaded into the engine.

#include <gtest/gtest.h>

#include <cstdint>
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

// A cue read from JSON text, so that every member it leaves out takes the
// reader's default, as in a file written by hand.
inline cue::Cue read_cue(const std::string& members) {
    auto cue = json::from_text<cue::Cue>(R"({"created_at":"","updated_at":"","notes":null,)" + members + "}");
    EXPECT_TRUE(cue.has_value()) << (cue ? "" : cue.error());
    return cue ? *cue : cue::Cue();
}

// A video cue that holds until stopped, on a file of the engine's folder
// that only has to exist (any bytes will do).
inline cue::Cue placeholder_video_cue(const EngineProcess& engine, const char* id, const char* file_name) {
    const auto clip = engine.root() / file_name;
    std::ofstream(clip) << "not really a video";
    cue::Cue v = cue::Cue::make(id, cue::CueType::video);
    v.id = cue::CueId(id);
    v.video_path = clip.string();
    v.duration_ms = 0;
    return v;
}

// Loads a project made of the cues and variables from the engine's folder;
// true when it loaded.
inline bool load(EngineProcess& engine, std::uint64_t id, std::vector<cue::Cue> cues,
                 std::vector<variables::RuntimeVariable> variables = {}) {
    const util::SystemClock clock;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Show", clock);
    file.cue_list = project::SharedCueList(std::move(cues));
    file.runtime_variables = std::move(variables);
    const auto path = engine.root() / "show.json";
    std::ofstream(path) << project::write_project_file(file);
    return engine.request(id, "project.load", R"({"path":")" + path.string() + R"("})") == reply(id, "null");
}

}  // namespace tiberlin::e2e
