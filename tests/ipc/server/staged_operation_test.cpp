// A request's staged operation: which of its stages run with the engine lock
// held, when the lock is taken again, and when what it holds goes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "ipc/server/method.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;

// Drives staged operations through `MethodCall::run` and checks on which side of the engine lock
// the stages run. A call starts out owning the lock, and values pass from `taken` through `work`
// to `commit` and `release`, with the last stage's result coming back from `run`. The stages write
// notes as they run, which a table of cases compares together with the lock's final state and the
// growth of the handle's grant count. Further tests cover a work that throws and the moment at
// which the taken value is destroyed.
class StagedOperation : public ::testing::Test {
protected:
    void SetUp() override { handle = make_engine_handle(harness.make()); }

    // A stage's note: its name and whether it ran with the lock.
    std::string note(const MethodCall& call, const char* stage) {
        // Reads the lock state at the moment of the call, so it has to be called from inside the
        // stage it describes.
        return std::string(stage) + (call.holds_lock() ? ":locked" : ":free");
    }
    // A running total for the handle; only the difference between two readings means anything.
    std::uint64_t grants() const { return handle->grants(); }

    // Declared before `handle`, so it is destroyed after it: members go in reverse order.
    Harness harness;
    EngineHandle handle;
    json::Value params;
};

TEST_F(StagedOperation, EachStageRunsOnItsSideOfTheLock) {
    // What each shape of operation notes, the lock at its end and how many
    // times it took the lock again.
    using Shape = std::function<void(MethodCall&, std::vector<std::string>&)>;
    struct Case {
        const char* name;
        Shape run;
        // In the order the stages ran, so a stage out of turn fails as much as a missing one.
        std::vector<std::string> notes;
        bool locked_after;
        // Leaves out the grant that the call was built with.
        std::uint64_t taken_again;
    };
    auto* self = this;
    const std::vector<Case> cases = {
        {"work and commit",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // Traced: 2 is taken, work makes it 6, commit makes it 7, and `run` returns that 7.
             const int found = call.run(Staged{.taken = 2,
                                               .work =
                                                   [&](int taken) {
                                                       notes.push_back(self->note(call, "work"));
                                                       return taken * 3;
                                                   },
                                               .commit =
                                                   [&](int worked) {
                                                       notes.push_back(self->note(call, "commit"));
                                                       return worked + 1;
                                                   }});
             EXPECT_EQ(found, 7);
         },
         {"work:free", "commit:locked"},
         true,
         1},
        {"work alone goes on under the lock",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // With no release, the lock is taken again even though there is no commit, so the
             // code after `run` can go on using the engine.
             call.run(Staged{.taken = 1, .work = [&](int) { notes.push_back(self->note(call, "work")); }});
         },
         {"work:free"},
         true,
         1},
        {"a release without a commit never takes the lock again",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // Release receives work's result here: "a" becomes "ab", then "abc". Both stages run
             // on one unlocked stretch, hence no new grant.
             const std::string answer = call.run(Staged{.taken = std::string("a"),
                                                        .work =
                                                            [&](const std::string& taken) {
                                                                notes.push_back(self->note(call, "work"));
                                                                return taken + "b";
                                                            },
                                                        .release =
                                                            [&](std::string worked) {
                                                                notes.push_back(self->note(call, "release"));
                                                                return worked + "c";
                                                            }});
             EXPECT_EQ(answer, "abc");
         },
         {"work:free", "release:free"},
         false,
         0},
        {"all four stages",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // A work that returns nothing lets the later stages take no arguments. The lock is
             // taken again once, for the commit, and let go before the release.
             call.run(Staged{.taken = 1,
                             .work = [&](int) { notes.push_back(self->note(call, "work")); },
                             .commit = [&] { notes.push_back(self->note(call, "commit")); },
                             .release = [&] { notes.push_back(self->note(call, "release")); }});
         },
         {"work:free", "commit:locked", "release:free"},
         false,
         1},
        {"no work to do keeps the lock and commits what it would have found, value-initialised",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // An empty optional means there is no work: the lambda is skipped and the lock never
             // let go, so the grant count stands still. Commit gets a value-initialised result of
             // work's return type, here an empty optional and not the 5.
             call.run(Staged{.taken = maybe_work(std::optional<int>()),
                             .work =
                                 [&](int) {
                                     notes.push_back(self->note(call, "work"));
                                     return std::optional<int>(5);
                                 },
                             .commit =
                                 [&](std::optional<int> worked) {
                                     EXPECT_FALSE(worked.has_value());
                                     notes.push_back(self->note(call, "commit"));
                                 }});
         },
         {"commit:locked"},
         true,
         0},
        {"a commit given what was taken",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // A commit with two parameters gets the `MaybeWork` wrapper as well as work's result.
             // Work writes no note here; the one new grant shows that the lock was let go for it.
             call.run(Staged{.taken = maybe_work(true, std::string("kept")),
                             .work = [](std::string&) { return 1; },
                             .commit =
                                 [&](MaybeWork<std::string>& taken, int worked) {
                                     EXPECT_EQ(*taken.taken, "kept");
                                     EXPECT_EQ(worked, 1);
                                     notes.push_back(self->note(call, "commit"));
                                 }});
         },
         {"commit:locked"},
         true,
         1},
        {"only a release",
         [self](MethodCall& call, std::vector<std::string>& notes) {
             // Without a work, the release is handed the taken value itself.
             call.run(Staged{.taken = 1, .release = [&](int) { notes.push_back(self->note(call, "release")); }});
         },
         {"release:free"},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one iteration only, so a lock it still holds is gone before the next iteration
        // asks for it.
        MethodCall call(handle, lock_engine(handle), params);
        // Read after the call has its lock, so that first grant is not counted.
        const std::uint64_t before = grants();
        std::vector<std::string> notes;
        c.run(call, notes);
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(call.holds_lock(), c.locked_after);
        EXPECT_EQ(grants() - before, c.taken_again);
    }
}

TEST_F(StagedOperation, AWorkThatThrowsLeavesTheLockTakenAgainAndCommitsNothing) {
    MethodCall call(handle, lock_engine(handle), params);
    bool committed = false;
    // The `-> int` is needed: a body that only throws would deduce void, and commit expects an
    // int.
    EXPECT_THROW(call.run(Staged{.taken = 1,
                                 .work = [](int) -> int { throw std::runtime_error("disk gone"); },
                                 .commit = [&](int) { committed = true; }}),
                 std::runtime_error);
    // The lock was taken again before the exception left `run`, so a handler further out finds the
    // call in its usual locked state.
    EXPECT_TRUE(call.holds_lock());
    EXPECT_FALSE(committed);
    // The engine is usable again under it.
    EXPECT_FALSE(call.engine().show().show_locked());
}

// What an operation took (an old show, a preparation) goes after its last
// stage: with the lock let go when it has a release, under it otherwise.
TEST_F(StagedOperation, WhatWasTakenGoesAfterTheLockOnlyWithARelease) {
    // Reports from its destructor whether the call held the lock. The answer goes to a shared
    // optional that outlives the probe and stays empty until then.
    struct Probe {
        MethodCall* call;
        std::shared_ptr<std::optional<bool>> held_when_freed;
        ~Probe() {
            // A moved-from probe has a null pointer and stays silent, so only the final owner
            // reports.
            if (held_when_freed) *held_when_freed = call->holds_lock();
        }
        Probe(MethodCall* c, std::shared_ptr<std::optional<bool>> seen) : call(c), held_when_freed(std::move(seen)) {}
        Probe(Probe&& other) noexcept : call(other.call), held_when_freed(std::move(other.held_when_freed)) {}
        Probe(const Probe&) = delete;
    };
    for (const bool with_release : {false, true}) {
        SCOPED_TRACE(with_release ? "with a release" : "without one");
        MethodCall call(handle, lock_engine(handle), params);
        auto seen = std::make_shared<std::optional<bool>>();
        // Returns nothing, so the commit below is given the taken probe instead of a result.
        auto work = [](const Probe&) {};
        auto commit = [](const Probe& taken) { EXPECT_TRUE(taken.call->holds_lock()); };
        if (with_release) {
            // The release does nothing; its presence alone decides that the lock is let go before
            // the probe is destroyed.
            call.run(Staged{.taken = Probe(&call, seen), .work = work, .commit = commit, .release = [] {}});
        } else {
            call.run(Staged{.taken = Probe(&call, seen), .work = work, .commit = commit});
        }
        // An empty optional here would mean the probe outlived the `run` statement.
        ASSERT_TRUE(seen->has_value());
        // The first star reaches the optional, the second its bool: false with a release, true
        // without.
        EXPECT_EQ(**seen, !with_release);
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
