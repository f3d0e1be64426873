// Which audio backend the engine chose, as engine.get_state shows it: a
// working backend on a virtual device; a failure with its reason where there
// is no device, and every request still answered.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

// A missing member becomes "<absent>", which is not valid JSON, so it can never equal an expected
// value and shows plainly in the failure message.
std::string compact(const json::Value* value) {
    if (!value) return "<absent>";
    json::TextWriter writer(false);
    json::write_value(writer, *value);
    return writer.take();
}

TEST(AudioBackendChoice, AVirtualDeviceGetsAWorkingBackend) {
    EngineProcess::Options options;
    options.virtual_audio = R"({"devices":[{"name":"Virtual Out","output_channels":2,"default":true}],"mode":"manual"})";
    EngineProcess engine(options);
    const json::Value state = result_of(engine.request(1, "engine.get_state"));
    EXPECT_EQ(compact(state.find("audio_backend_name")), R"("routed-devio")");
    // The whole object is compared, so a ready status that also carried a reason would fail.
    EXPECT_EQ(compact(state.find("audio_backend_status")), R"({"state":"ready"})");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// One way of having no output device; "applies" is false where this machine cannot provide it.
struct NoDeviceCase {
    const char* what;
    std::optional<std::string> virtual_audio;  // none: the machine's own audio
    bool applies;
};

TEST(AudioBackendChoice, WithoutADeviceTheStatusSaysWhyAndRequestsAreAnswered) {
    const NoDeviceCase cases[] = {
        {"a virtual host without devices", R"({"devices":[]})", true},
        {"the machine's audio without a sound card", std::nullopt, !fs::exists("/dev/snd")},
    };
    for (const auto& c : cases) {
        // With /dev/snd present the machine may have a real device, and the outcome would depend
        // on it, so that case is left out.
        if (!c.applies) continue;
        SCOPED_TRACE(c.what);
        EngineProcess::Options options;
        options.virtual_audio = c.virtual_audio;
        if (!c.virtual_audio) options.env["TIBERLIN_VIRTUAL_AUDIO"] = "";
        EngineProcess engine(options);
        const json::Value state = result_of(engine.request(1, "engine.get_state"));
        const json::Value* status = state.find("audio_backend_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(compact(status->find("state")), R"("failed")");
        const json::Value* reason = status->find("reason");
        // Both the member and its string are checked before the dereference below; a reason that
        // is not a string fails here with the whole status printed.
        ASSERT_TRUE(reason && reason->as_string()) << compact(status);
        // Only the beginning is fixed; the rest may differ between the two cases.
        EXPECT_TRUE(reason->as_string()->starts_with("Audio output init failed: ")) << *reason->as_string();
        // The engine goes on answering.
        for (std::uint64_t id = 2; id < 5; ++id) EXPECT_TRUE(engine.request(id, "engine.get_state").has_value());
        // A failed backend must not spoil the shutdown: the engine still exits with 0.
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
}

}  // namespace
}  // namespace tiberlin::e2e
