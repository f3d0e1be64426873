// Recovery plans through the real method table: the request's locked part
// only takes a view of the show; the folders are searched in its wait,
// which never takes the engine lock, and the reply is the plan the engine
// would have computed in place.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <variant>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/media_relink.hpp"
#include "ipc/server/dispatcher.hpp"
#include "ipc/server/method_table.hpp"
#include "media/recovery/recovery_plan.hpp"

namespace tiberlin::ipc::server {
namespace {

namespace fs = std::filesystem;
using core::testing::Harness;
using core::testing::TempDir;

cue::Cue audio_cue(std::string id, const fs::path& path) {
    cue::Cue c = core::testing::make_cue(std::move(id), cue::CueType::audio);
    c.file_path = path.string();
    return c;
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(MediaPlanRequests, PlansAreSearchedWithoutTheEngineLockAndAnswerAsComputedInPlace) {
    TempDir dir;
    const fs::path old_show = dir.path() / "Old" / "Show";
    const fs::path new_show = dir.path() / "New" / "Show";
    touch(new_show / "a.wav");
    touch(new_show / "Sub" / "b.wav");
    touch(dir.path() / "Twice" / "1" / "c.wav");
    touch(dir.path() / "Twice" / "2" / "c.wav");
    Harness harness;
    auto made = harness.make();
    core::Engine& engine = *made;
    engine.show().edit_cue_list().assign({audio_cue("a", old_show / "a.wav"),
                                          audio_cue("b", old_show / "Sub" / "b.wav"),
                                          audio_cue("c", old_show / "c.wav"), audio_cue("d", "/gone/d.wav")});
    core::set_media_search_roots(engine, {(dir.path() / "Twice").string()});
    const EngineHandle handle = make_engine_handle(std::move(made));

    const auto in_place = [&](std::string_view method) {
        EngineGuard guard = lock_engine(handle);
        const cue::CueRecords& cues = guard->show().cue_list().cues();
        const media::MediaSearchContext context = core::media_search_context(*guard);
        auto plan = method == "media.compute_recovery_plan"
                        ? media::build_media_recovery_plan("a", new_show / "a.wav", cues, context)
                        : media::build_media_recovery_plan_from_folder(new_show, cues, context,
                                                                       guard->environment().ids->new_id());
        return to_line(Outcome::value(media::media_recovery_plan_value(plan)).into_response(7));
    };
    struct Case {
        std::string method;
        std::string params;
    };
    const Case cases[] = {
        {"media.compute_recovery_plan", R"({"cue_id":"a","path":")" + (new_show / "a.wav").string() + "\"}"},
        {"media.compute_recovery_plan_from_folder", R"({"folder":")" + new_show.string() + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string expected = in_place(c.method);
        ASSERT_NE(expected.find(R"("automatic_assets":2,)"), std::string::npos) << expected;

        auto request =
            parse_request(R"({"jsonrpc":"2.0","id":7,"method":")" + c.method + R"(","params":)" + c.params + "}");
        ASSERT_TRUE(request.has_value());
        Dispatched dispatched = dispatch_request(method_table(), handle, std::move(*request));
        auto* waiting = std::get_if<WaitingRequest>(&dispatched);
        ASSERT_NE(waiting, nullptr) << "answered under the lock";

        // The wait runs while this thread holds the engine lock. Were it to
        // take the lock it would finish only once the lock is let go, after
        // the deadline: a wrong answer, not a hang.
        std::future<JsonRpcResponse> reply;
        {
            const EngineGuard held = lock_engine(handle);
            reply = std::async(std::launch::async, [&handle, w = std::move(*waiting)]() mutable {
                return finish_waiting(std::move(w), handle, {});
            });
            EXPECT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        }
        EXPECT_EQ(to_line(reply.get()), expected);
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
