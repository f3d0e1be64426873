// The tick's drain of the trigger queue: however an entry's processing
// ends, the listeners never go on feeding a queue nobody reads.

#include "core/engine/triggers/trigger_intake.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/trigger_intake_view.hpp"

namespace tiberlin::core::testing {
namespace {

// The id is the one field set: the handler picks out "b" by it, and the tests name what was
// handled and what was left by it.
triggers::TriggerInputQueueEntry queued(std::string name) {
    triggers::TriggerInputQueueEntry entry;
    entry.candidate.candidate_id = std::move(name);
    return entry;
}

// What is left in the queue the intake reads now.
std::vector<std::string> left_in_queue(TriggerIntake& intake) {
    std::vector<std::string> out;
    // A text that no test entry uses as its id, so a receiver lost in the drain shows up as a
    // mismatch and not as an empty queue.
    if (!TriggerIntakeTestView::has_queue_receiver(intake)) return {"<no queue>"};
    auto& receiver = TriggerIntakeTestView::queue_receiver(intake);
    while (auto entry = receiver.try_recv()) out.push_back(entry->candidate.candidate_id);
    return out;
}

TEST(TriggerIntakeDrain, TheReceivingEndIsBackHoweverTheDrainEnds) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        // What processing the entry named "b" does.
        enum class OnB { run, throws, opens_new_queue } on_b;
        std::vector<std::string> handled;
        std::vector<std::string> left;
    };
    // With a, b and c queued, a limit of 2 hands over a and b and leaves c. A limit of 8 is above
    // the three entries, so there a throw is what stops the drain early. The handler records b
    // before it throws, so b counts as handled and is not queued again.
    const Case cases[] = {
        {"all run", 8, Case::OnB::run, {"a", "b", "c"}, {}},
        {"the limit stops it", 2, Case::OnB::run, {"a", "b"}, {"c"}},
        {"a failing entry keeps the rest queued", 8, Case::OnB::throws, {"a", "b"}, {"c"}},
        // This drain finishes the old queue; the next reads the new one.
        {"a queue opened meanwhile stays", 8, Case::OnB::opens_new_queue, {"a", "b", "c"}, {"fresh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriggerIntake intake;
        const inputs::TriggerQueueSender tx = intake.open_queue(8);
        for (const char* name : {"a", "b", "c"}) ASSERT_EQ(tx.try_send(queued(name)), util::SendStatus::Sent);

        std::vector<std::string> handled;
        // Declared outside the handler so that the new queue's sender outlives the call that
        // opened it.
        std::optional<inputs::TriggerQueueSender> fresh;
        const auto drain = [&] {
            return intake.drain_queue(c.limit, [&](triggers::TriggerInputQueueEntry entry) {
                handled.push_back(entry.candidate.candidate_id);
                if (entry.candidate.candidate_id != "b") return;
                if (c.on_b == Case::OnB::throws) throw std::runtime_error("entry failed");
                if (c.on_b == Case::OnB::opens_new_queue) {
                    // Opened while the drain is still on the old queue: c must still come from the
                    // old one, and ending the drain must not put the old receiver in place of the
                    // new one.
                    fresh = intake.open_queue(4);
                    ASSERT_EQ(fresh->try_send(queued("fresh")), util::SendStatus::Sent);
                }
            });
        };
        if (c.on_b == Case::OnB::throws) {
            EXPECT_THROW(drain(), std::runtime_error);
        } else {
            EXPECT_FALSE(drain()) << "the intake's own sending end keeps the queue connected";
        }
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(left_in_queue(intake), c.left);
    }
}

TEST(TriggerIntakeDrain, NoQueueNoDrain) {
    TriggerIntake intake;
    int handled = 0;
    // Before open_queue there is nothing to read: the drain returns false and does not call the
    // handler.
    EXPECT_FALSE(intake.drain_queue(8, [&](triggers::TriggerInputQueueEntry) { ++handled; }));
    EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace tiberlin::core::testing
