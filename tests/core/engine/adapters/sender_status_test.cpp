// The control senders' statuses in the published state: taken again only when
// a sender's status stamp moved, and never stale after a change made on any
// thread, a sender replaced or a sender gone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/adapters/control_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/publish/publication.hpp"
#include "json/json.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "support/engine_test_view.hpp"
#include "support/publication_view.hpp"
#include "support/websocket_client.hpp"
#include "util/change_stamp.hpp"

namespace tiberlin::core::testing {
namespace {

using namespace std::chrono_literals;

// A sender whose status is a number; it counts the statuses built from it.
class CountingSender final : public OutputSender {
public:
    explicit CountingSender(std::uint64_t shown) : shown_(shown) {}
    json::Value status_value() const override {
        ++builds;
        return json::Value(shown_);
    }
    std::uint64_t status_stamp() const override { return stamp_.value(); }
    void show(std::uint64_t shown) {
        shown_ = shown;
        stamp_.touch();
    }
    mutable int builds = 0;

private:
    std::uint64_t shown_;
    util::SharedChangeStamp stamp_;
};

TEST(SenderStatusTakes, AStatusIsBuiltOnlyWhenItsStampMoved) {
    Publication publication;
    CountingSender first(1);
    CountingSender second(1);  // shows the same, so only its stamp tells it apart
    const auto take = [&](const OutputSender* osc, const OutputSender* qlab = nullptr) {
        publication.take_sender_statuses(osc, nullptr, nullptr, qlab, nullptr);
        return publication.state().osc_status;
    };
    const std::optional<json::Value> one(json::Value(std::uint64_t{1}));
    const std::optional<json::Value> two(json::Value(std::uint64_t{2}));

    EXPECT_EQ(take(&first), one);
    EXPECT_EQ(take(&first), one);
    EXPECT_EQ(take(&first), one);
    EXPECT_EQ(first.builds, 1);

    first.show(2);
    EXPECT_EQ(take(&first), two);
    EXPECT_EQ(first.builds, 2);

    // Another sender in the same place is taken, whatever it shows.
    EXPECT_EQ(take(&second), one);
    EXPECT_EQ(second.builds, 1);

    // Gone, then back unchanged: taken again, not left out.
    EXPECT_EQ(take(nullptr), std::nullopt);
    EXPECT_EQ(take(&second), one);
    EXPECT_EQ(second.builds, 2);

    // Each place keeps its own stamp: the same sender in a second place is
    // built for it, and the first place is left alone.
    EXPECT_EQ(take(&second, &second), one);
    EXPECT_EQ(publication.state().qlab_status, one);
    EXPECT_EQ(second.builds, 3);

    PublicationTestView::forget_sources(publication);
    EXPECT_EQ(take(&second, &second), one);
    EXPECT_EQ(second.builds, 5);
    EXPECT_EQ(publication.state().websocket_status, std::nullopt);
}

outputs::osc::OscPacket unencodable() { return outputs::osc::OscMessage{"no-slash", {}}; }

class SenderStatusEngine : public ::testing::Test {
protected:
    Harness h;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        EngineEnvironment env = h.environment();
        env.output_senders = std::make_shared<DefaultOutputSenders>();
        engine = std::make_unique<Engine>(std::move(env));
        engine->initialize_outputs();
    }

    const ControlSenders& senders() const { return engine->outputs().control(); }
    void wait_feed_delivered() {
        showfeed::ShowFeedPublisherTestView::wait_delivered(
            core::PublicationTestView::show_feed(testing_view(*engine).publication()));
    }

    // After a synchronisation each status reads as its sender's status now
    // (none for a sender that is gone). Only for senders that stand still:
    // a listening WebSocket server moves its uptime.
    void expect_published_as_the_senders_say(const std::string& step) {
        engine->sync_state();
        const EngineState& state = engine->published_state();
        const auto expect = [&](const char* what, const std::optional<json::Value>& published, const auto& sender) {
            if (!sender) {
                EXPECT_EQ(published, std::nullopt) << step << ": " << what;
                return;
            }
            ASSERT_TRUE(published.has_value()) << step << ": " << what;
            EXPECT_EQ(json::dump(*published), json::dump(json::to_value(sender->status()))) << step << ": " << what;
        };
        expect("osc", state.osc_status, senders().osc());
        expect("websocket", state.websocket_status, senders().websocket());
        expect("ma3", state.ma3_status, senders().ma3());
        expect("qlab", state.qlab_status, senders().qlab());
        expect("resolume", state.resolume_status, senders().resolume());
    }
};

OutputConfigureRequest switched(bool on, std::uint16_t port = 0) {
    OutputConfigureRequest request;
    request.enabled = on;
    if (port != 0) request.port = port;
    return request;
}

// The WebSocket output stays off here, so its status stands still and is
// compared whole like the others'.
TEST_F(SenderStatusEngine, ThePublishedStatusesFollowEveryChangeWhereverItIsMade) {
    outputs::osc::test::UdpReceiver osc_in;
    outputs::osc::test::UdpReceiver ma3_in;
    outputs::osc::test::UdpReceiver qlab_in;
    outputs::osc::test::UdpReceiver resolume_in;
    ASSERT_TRUE(osc_in.ok() && ma3_in.ok() && qlab_in.ok() && resolume_in.ok());
    engine->show().edit_cue_list().assign({timed_wait("a", 4000), timed_wait("b", 4000)});
    expect_published_as_the_senders_say("at the start");

    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        // Each configure synchronises, then the feed goes out at once on the
        // publisher's thread and moves the counters after that synchronisation.
        {"switched on, the feed sent on the publisher's thread",
         [&] {
             ASSERT_TRUE(engine->configure_osc(switched(true, osc_in.port())));
             ASSERT_TRUE(engine->configure_ma3(switched(true, ma3_in.port())));
             ASSERT_TRUE(engine->configure_qlab(switched(true, qlab_in.port())));
             ASSERT_TRUE(engine->configure_resolume(switched(true, resolume_in.port())));
             wait_feed_delivered();
         }},
        {"a GO: transport and semantic events on the publisher's thread",
         [&] {
             ASSERT_TRUE(engine->go());
             wait_feed_delivered();
         }},
        {"send failures recorded on another thread",
         [&] {
             std::thread sending([&] {
                 EXPECT_FALSE(senders().osc()->send_to_profile(std::nullopt, "no-slash", {}));
                 EXPECT_FALSE(senders().ma3()->send_packet(unencodable()));
                 EXPECT_FALSE(senders().qlab()->send_packet(unencodable()));
                 EXPECT_FALSE(senders().resolume()->send_packet(unencodable()));
             });
             sending.join();
         }},
        {"a trigger message sent on another thread",
         [&] {
             std::thread sending([&] { EXPECT_TRUE(senders().qlab()->send_trigger_message("/go", {})); });
             sending.join();
         }},
        {"switched off",
         [&] {
             ASSERT_TRUE(engine->configure_osc(switched(false)));
             ASSERT_TRUE(engine->configure_ma3(switched(false)));
             ASSERT_TRUE(engine->configure_qlab(switched(false)));
             ASSERT_TRUE(engine->configure_resolume(switched(false)));
         }},
        {"replaced by senders that never changed",
         [&] {
             OutputSenderSet fresh;
             fresh.osc = std::make_shared<outputs::osc::OscSender>(outputs::osc::OscOutputConfig{"127.0.0.1", 9001});
             fresh.websocket = std::make_shared<outputs::websocket::WebSocketSender>(
                 outputs::websocket::WebSocketConfig{"127.0.0.1", 9002});
             fresh.ma3 = std::make_shared<outputs::ma3::Ma3Sender>();
             fresh.qlab = std::make_shared<outputs::qlab::QlabSender>();
             fresh.resolume = std::make_shared<outputs::resolume::ResolumeSender>();
             engine->outputs().control().install(std::move(fresh));
         }},
        {"removed", [&] { engine->outputs().control().install(OutputSenderSet{}); }},
    };
    for (const Step& step : steps) {
        step.run();
        expect_published_as_the_senders_say(step.what);
    }
}

// Synchronising, editing and playing change no sender's status while none
// sends: every synchronisation after the first builds none.
TEST_F(SenderStatusEngine, OperationsThatSendNothingLeaveEveryStampAlone) {
    ASSERT_TRUE(engine->configure_qlab(switched(true)));  // QLab sends nothing of the show
    engine->show().edit_cue_list().assign({timed_wait("a", 4000)});
    const auto stamps = [&] {
        return std::vector<std::uint64_t>{senders().osc()->status_stamp(), senders().websocket()->status_stamp(),
                                          senders().ma3()->status_stamp(), senders().qlab()->status_stamp(),
                                          senders().resolume()->status_stamp()};
    };
    wait_feed_delivered();
    const std::vector<std::uint64_t> before = stamps();
    engine->sync_state();
    engine->sync_state();
    ASSERT_TRUE(engine->go());
    h.clock->advance(1s);
    testing_view(*engine).process_timers();
    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_EQ(stamps(), before);
}

// Waits (a hang guard, not a timing check) until `done` holds.
bool comes_true(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The clients come and go on the server's thread; the next synchronisation
// shows the count the server last wrote.
TEST_F(SenderStatusEngine, WebSocketClientsComingAndGoingReachThePublishedStatus) {
    OutputConfigureRequest on = switched(true);
    on.host = "127.0.0.1";
    on.port = 0;  // any free port
    ASSERT_TRUE(engine->configure_websocket(on));
    const auto& websocket = senders().websocket();
    ASSERT_TRUE(comes_true([&] { return websocket->status().enabled; }));
    const std::string target = websocket->status().target;
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)));
    const auto published_clients = [&] {
        engine->sync_state();
        return member(*engine->published_state().websocket_status, "connected_clients");
    };

    tiberlin::testing::WebSocketClient client(port);
    ASSERT_TRUE(client.upgraded());
    ASSERT_TRUE(comes_true([&] { return websocket->status().connected_clients == 1; }));
    EXPECT_EQ(published_clients(), json::Value(std::uint64_t{1}));

    // The server finds a client gone when a snapshot fails to reach it.
    client.leave();
    ASSERT_TRUE(comes_true([&] {
        const auto sent = websocket->status().packets_sent;
        websocket->on_snapshot(showfeed::ShowFeedSnapshot{});
        (void)comes_true([&] { return websocket->status().packets_sent > sent; });
        return websocket->status().connected_clients == 0;
    }));
    EXPECT_EQ(published_clients(), json::Value(std::uint64_t{0}));

    ASSERT_TRUE(engine->configure_websocket(switched(false)));
    EXPECT_EQ(member(*engine->published_state().websocket_status, "enabled"), json::Value(false));
}

}  // namespace
}  // namespace tiberlin::core::testing
