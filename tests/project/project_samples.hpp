#pragma once
// Project documents for tests: one that fills every section, and cues made
// the way the engine makes them.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "project/schema/project_file.hpp"

namespace tiberlin::project::testing {

template <class T>
T read_sample(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? std::string() : r.error());
    return r ? std::move(*r) : T{};
}

inline cue::Cue sample_cue(std::string id, std::string name, cue::CueType type = cue::CueType::audio) {
    cue::Cue c = cue::Cue::make(std::move(name), type);
    c.id = cue::CueId(std::move(id));
    c.created_at = "2025-03-01T10:20:30+00:00";
    c.updated_at = c.created_at;
    return c;
}

inline ProjectMetadata sample_metadata(std::string name = "Gala") {
    return ProjectMetadata{std::move(name), "2025-03-01T10:20:30+00:00", "2025-03-02T08:00:00.5+00:00", "0.11.0"};
}

// Every section holds something, so a lost or reordered member shows.
inline ProjectFile full_project() {
    ProjectFile p;
    p.format_version = "0.11.0";
    p.metadata = sample_metadata();
    cue::Cue a = sample_cue("c1", "Intro");
    a.file_path = "/shows/media/intro.wav";
    cue::Cue g = sample_cue("g1", "Scene", cue::CueType::group);
    cue::Cue b = sample_cue("c2", "Outro");
    b.parent_id = cue::CueId("g1");
    b.volume = 0.5f;
    p.cue_list = SharedCueList({a, g, b});
    p.selected_cue_id = cue::CueId("c2");
    p.audio_buses = {audio::AudioBus::make("master", "Master"), audio::AudioBus::make("mon", "Monitor")};
    p.audio_buses[1].role = audio::AudioBusRole::monitor;
    p.osc_target_profiles = {read_sample<cue::OscTargetProfile>(
        R"({"id":"o1","name":"Desk","host":"10.0.0.5","port":8000})")};
    p.midi_output_profiles = {read_sample<cue::MidiOutputProfile>(
        R"({"id":"m1","name":"Synth","output_id":"port-1","output_name":null})")};
    p.http_endpoint_profiles = {read_sample<cue::HttpEndpointProfile>(
        R"({"id":"h1","name":"Lights","base_url":"http://10.0.0.9","headers":[{"name":"X-Key","value":"k"}]})")};
    timecode::TimecodeConfig tc;
    tc.mode = timecode::TimecodeMode::internal;
    tc.rate = timecode::TimecodeRate::fps30;
    tc.start_timecode = "01:00:00:00";
    p.timecode = tc;
    p.runtime_variables = {
        read_sample<variables::RuntimeVariable>(
            R"({"id":"v1","name":"Scene","type":{"type":"number"},"default_value":{"type":"number","value":1},)"
            R"("runtime_value":{"type":"number","value":3}})"),
        read_sample<variables::RuntimeVariable>(
            R"({"id":"v2","name":"Door","type":{"type":"boolean"},"default_value":{"type":"boolean","value":false},)"
            R"("runtime_value":{"type":"boolean","value":true},"persistence_policy":"ephemeral"})")};
    p.output_registry = output::OutputRegistry::with_default();
    p.output_registry.outputs.push_back(output::Output{"side", "Side", true, std::nullopt});
    p.control_mappings = {read_sample<triggers::TriggerMapping>(
        R"({"id":"map1","enabled":true,"target":{"family":"internal_cue","cue_id":"c1","action":"go"}})")};
    return p;
}

inline std::string minimal_document(std::string_view extra = "") {
    return std::string(R"({"metadata":{"name":"Gala","created_at":"t0","modified_at":"t1","schema_version":"0.11.0"},)")
           + std::string(extra) + R"("cue_list":{"cues":[]}})";
}

}  // namespace tiberlin::project::testing
