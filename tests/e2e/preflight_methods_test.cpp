// preflight.check through the real binary: a fresh engine with the show lock
// on and off, and shows loaded from project files whose variables and
// control cues the checks report on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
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
    // Without a sound card the workstation's own findings come as warnings:
    // the master bus is unbound and the audio backend could not start.
    const auto check = [](const json::Value& result) {
        EXPECT_EQ(json::Value(*result.find("errors")), *result_of(reply(0, kEmptyProject)).find("errors"));
        for (const json::Value& issue : *result.find("warnings")->as_array()) {
            const std::string& code = *issue.find("code")->as_string();
            EXPECT_TRUE(code == "audio_binding.unbound" || code == "audio.backend_failed") << code;
        }
    };
    EngineProcess engine;
    check(result_of(engine.request(1, "preflight.check")));
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), reply(2, "null"));
    check(result_of(engine.request(3, "preflight.check", R"({"ignored":1})")));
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
    const cue::Cue gate =
        read_cue(R"("id":"C1","name":"Gate","cue_type":"memo","start_condition":{"operator":"and","conditions":[)"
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

// The codes, in order, of the issues of one list whose code starts with `prefix`.
std::vector<std::string> codes(const json::Value& result, const char* list, std::string_view prefix) {
    std::vector<std::string> out;
    for (const json::Value& issue : *result.find(list)->as_array()) {
        const std::string& code = *issue.find("code")->as_string();
        if (code.starts_with(prefix)) out.push_back(code);
    }
    return out;
}

TEST(PreflightMethods, PlannedBusRouting) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "project.update_audio_buses",
                             R"({"buses":[{"id":"b1","name":"Main","role":"main","output_device_id":"NoSuchDevice",)"
                             R"("channel_map":[2,2,2]},{"id":"L","name":"LTC Bus","role":"ltc"}]})"),
              reply(1, "null"));
    const json::Value result = result_of(engine.request(2, "preflight.check"));
    EXPECT_TRUE(codes(result, "errors", "audio_bus.").empty());
    EXPECT_EQ(codes(result, "warnings", "audio_bus."),
              (std::vector<std::string>{"audio_bus.duplicate_channel_map", "audio_bus.assigned_device_missing",
                                        "audio_bus.ltc_missing_channel_map", "audio_bus.channel_collision"}));
    std::vector<std::string> hashes;
    for (const json::Value& issue : *result.find("warnings")->as_array()) {
        if (issue.find("code")->as_string()->starts_with("audio_bus.")) {
            hashes.push_back(*issue.find("condition_hash")->as_string());
        }
    }
    EXPECT_EQ(hashes, (std::vector<std::string>{"4c0b6af6722427d7", "defe1b199ae592b8", "faca31a09e0cb815",
                                                "3506273d6ae44a58"}));
    const std::vector<std::string> texts = messages(result, "warnings", "audio_bus.");
    EXPECT_EQ(texts.front(), "Bus 'Main' lists planned channels 3, 3 more than once.");
    EXPECT_TRUE(texts.back().starts_with("Buses Main, Main, Main are planned for channel 3 "));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PreflightMethods, PlannedLtcOutputWithoutAnLtcBus) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1, {read_cue(R"("id":"M1","name":"Note","cue_type":"memo")")}));
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"internal","ltc_output_policy":{"planned_output_allowed":true}})"),
              reply(2, "null"));
    const json::Value result = result_of(engine.request(3, "preflight.check"));
    EXPECT_EQ(*result.find("errors"),
              *json::parse(R"([{"code":"ltc_output.planned_missing_bus","condition_hash":"9550b87ab8d7299e",)"
                           R"("cue_id":null,"message":"No LTC bus is configured for planned LTC output.",)"
                           R"("severity":"error","title":"No LTC bus configured"}])"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PreflightMethods, ShowValidationOfAProjectFile) {
    EngineProcess engine;
    const std::filesystem::path dir = engine.root() / "media";
    std::filesystem::create_directories(dir / "folder.png");
    std::ofstream(dir / "notes.wav") << "these are words, not sound";
    const std::string missing = (dir / "a.mp4").string();
    const std::string text = (dir / "notes.wav").string();
    const std::string folder = (dir / "folder.png").string();
    ASSERT_TRUE(load(engine, 1,
                     {read_cue(R"("id":"V1","name":"One","cue_type":"video","video_path":")" + missing + R"(")"),
                      read_cue(R"("id":"V2","name":"Two","cue_type":"video","video_path":")" + missing + R"(")"),
                      read_cue(R"("id":"A2","name":"Words","cue_type":"audio","file_path":")" + text + R"(")"),
                      read_cue(R"("id":"I1","name":"Slide","cue_type":"image","image_path":")" + folder + R"(")"),
                      read_cue(R"("id":"M1","name":"Note","cue_type":"memo","parent_id":"ghost")")}));

    const json::Value found = result_of(engine.request(2, "engine.validate_show"));
    ASSERT_TRUE(found.as_array());
    // Each diagnostic as "severity category cue_id message", with every
    // member checked to be there.
    std::vector<std::string> lines;
    for (const json::Value& d : *found.as_array()) {
        ASSERT_EQ(d.as_object()->size(), 4u);
        const json::Value& cue_id = *d.find("cue_id");
        lines.push_back(*d.find("severity")->as_string() + " " + *d.find("category")->as_string() + " " +
                        (cue_id.is_null() ? std::string("null") : *cue_id.as_string()) + " " +
                        *d.find("message")->as_string());
    }
    const std::string info = "Info media null 2 cues reference missing file: " + missing;
    const std::string image = "Error media I1 Image file does not exist: " + folder;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Warning media A2 Unsupported or corrupt audio format: " + text);
    EXPECT_TRUE((lines[1] == info && lines[2] == image) || (lines[1] == image && lines[2] == info)) << lines[1] << "\n"
                                                                                                    << lines[2];
    EXPECT_EQ(lines[3], "Error hierarchy M1 Invalid parent reference: parent cue does not exist");
    EXPECT_EQ(lines[4], "Warning hierarchy M1 Orphan cue: parent does not exist");

    // The words in notes.wav fail their waveform job in the background; once
    // it has reported, preflight names the cue as undecodable.
    bool decoded = false;
    for (const std::string& line : engine.events())
        decoded = decoded || line.find("waveform_error") != std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!decoded && std::chrono::steady_clock::now() < deadline) {
        if (auto line = engine.read_line(std::chrono::milliseconds(200)))
            decoded = line->find("waveform_error") != std::string::npos;
    }
    ASSERT_TRUE(decoded) << engine.stderr_text();

    const json::Value result = result_of(engine.request(3, "preflight.check"));
    std::vector<std::string> media;
    for (const json::Value& issue : *result.find("errors")->as_array()) {
        const std::string& code = *issue.find("code")->as_string();
        if (code.starts_with("media.")) media.push_back(*issue.find("cue_id")->as_string() + " " + code);
    }
    std::sort(media.begin(), media.end());
    EXPECT_EQ(media, (std::vector<std::string>{"A2 media.audio_decode_failed", "I1 media.image_file_not_file",
                                               "V1 media.video_file_missing", "V2 media.video_file_missing"}));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PreflightMethods, HostileAudioFilesNeitherCrashNorHang) {
    EngineProcess engine;
    const std::filesystem::path dir = engine.root() / "media";
    std::filesystem::create_directories(dir);
    std::string riff("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    std::string random(65536, '\0');
    std::uint32_t seed = 12345;
    for (char& c : random) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    const std::vector<std::pair<std::string, std::string>> files{{"empty.wav", ""},      {"empty.mp3", ""},
                                                                 {"cut.wav", riff},      {"cut.mp3", "ID3\x04\x00"},
                                                                 {"random.wav", random}, {"random.mp3", random}};
    std::vector<cue::Cue> cues;
    for (const auto& [name, bytes] : files) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        cues.push_back(read_cue(R"("id":")" + name + R"(","name":")" + name + R"(","cue_type":"audio","file_path":")" +
                                (dir / name).string() + R"(")"));
    }
    ASSERT_TRUE(load(engine, 1, cues));
    const json::Value found = result_of(engine.request(2, "engine.validate_show"));
    ASSERT_TRUE(found.as_array());
    // Whatever the decoder makes of them, every file is at most a format warning.
    EXPECT_LE(found.as_array()->size(), files.size());
    for (const json::Value& d : *found.as_array()) EXPECT_EQ(*d.find("severity"), json::Value("Warning"));
    EXPECT_TRUE(result_of(engine.request(3, "preflight.check")).find("errors"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
