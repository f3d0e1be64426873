// The output senders as the engine's show-feed subscribers: a GO and the
// tick thread's 100 ms cadence reach the OSC feed, the WebSocket queue and
// (as nothing) QLab.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/publish/show_feed_source.hpp"
#include "core/engine/tick.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "showfeed/snapshot.hpp"
#include "support/engine_test_view.hpp"
#include "support/publication_view.hpp"
#include "support/show_document_view.hpp"

namespace tiberlin::outputs {
namespace {

using namespace std::chrono_literals;
using core::testing::Harness;
using core::testing::make_cue;

// The string argument of `address` in a received feed bundle, if present.
std::optional<std::string> feed_text(const osc::OscBundle& bundle, std::string_view address) {
    for (const auto& p : bundle.content) {
        const auto& m = std::get<osc::OscMessage>(p.value);
        if (m.address == address) return std::get<std::string>(m.arguments.at(0).value);
    }
    return std::nullopt;
}

osc::OscBundle next_bundle(osc::test::UdpReceiver& receiver) {
    const auto d = receiver.receive();
    EXPECT_TRUE(d.has_value());
    if (!d) return {};
    auto packet = osc::decode_packet(d->bytes);
    EXPECT_TRUE(packet && std::holds_alternative<osc::OscBundle>(packet->value));
    if (!packet || !std::holds_alternative<osc::OscBundle>(packet->value)) return {};
    return std::get<osc::OscBundle>(packet->value);
}

TEST(ShowFeedOutputs, GoAndTheTickCadenceReachTheSubscribedSenders) {
    osc::test::UdpReceiver receiver;
    osc::test::UdpReceiver qlab_receiver;
    ASSERT_TRUE(receiver.ok() && qlab_receiver.ok());
    Harness h;
    auto engine = h.make();
    auto osc_sender = std::make_shared<osc::OscSender>(osc::OscOutputConfig{"127.0.0.1", receiver.port(), true});
    auto qlab_sender =
        std::make_shared<qlab::QlabSender>(osc::OscOutputConfig{"127.0.0.1", qlab_receiver.port(), true});
    // Listening on a free port; no client needs to connect for it to count.
    auto websocket_sender =
        std::make_shared<websocket::WebSocketSender>(websocket::WebSocketConfig{"127.0.0.1", 0, true});
    auto& feed = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    feed.subscribers = {osc_sender, websocket_sender, qlab_sender};

    cue::Cue wait = make_cue("a", cue::CueType::wait, "Hold");
    wait.pre_wait_ms = 0;
    wait.duration_ms = 10'000;
    wait.post_wait_ms = 0;
    engine->show().edit_cue_list().assign({wait});
    core::ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();

    // Every bundle sent so far; the last one.
    std::uint64_t received = 0;
    const auto latest = [&] {
        osc::OscBundle last;
        while (received < osc_sender->status().packets_sent) {
            last = next_bundle(receiver);
            ++received;
        }
        return last;
    };

    (void)latest();
    const auto before_go = received;
    ASSERT_TRUE(engine->go().has_value());
    showfeed::ShowFeedPublisherTestView::wait_delivered(feed);
    auto bundle = latest();
    EXPECT_GT(received, before_go);
    EXPECT_EQ(feed_text(bundle, "/lumatrel/cue/a/title"), "Hold");
    EXPECT_EQ(feed_text(bundle, "/lumatrel/cue/a/status"), "running");
    const auto after_go = received;

    core::ShowFeedCadence cadence;
    h.clock->advance(100ms);
    EXPECT_FALSE(cadence.publish_if_due(*engine));  // the cadence starts counting at its first cycle
    h.clock->advance(100ms);
    ASSERT_TRUE(cadence.publish_if_due(*engine));
    showfeed::ShowFeedPublisherTestView::wait_delivered(feed);
    bundle = latest();
    EXPECT_EQ(received, after_go + 1);
    EXPECT_EQ(feed_text(bundle, "/lumatrel/cue/a/status"), "running");
    EXPECT_EQ(bundle.time, osc::osc_time_from_unix_ms(
                               showfeed::snapshot::build(testing_view(*engine).show_feed_source()).timestamp_ms));

    // The WebSocket server took the texts off its queue, with no client.
    for (int i = 0; i < 500 && websocket_sender->status().packets_sent == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(websocket_sender->status().packets_sent, 1u);
    // QLab follows the feed but sends nothing.
    EXPECT_EQ(qlab_sender->status().packets_sent, 0u);

    // Disabled, nothing leaves: the next datagram is the marker sent after
    // a publication.
    ASSERT_TRUE(osc_sender->reconfigure(osc::OscOutputConfig{"127.0.0.1", receiver.port(), false}).has_value());
    const auto before = osc_sender->status().packets_sent;
    h.clock->advance(100ms);
    ASSERT_TRUE(cadence.publish_if_due(*engine));
    showfeed::ShowFeedPublisherTestView::wait_delivered(feed);
    EXPECT_EQ(osc_sender->status().packets_sent, before);
    ASSERT_TRUE(qlab_sender->reconfigure(osc::OscOutputConfig{"127.0.0.1", receiver.port(), true}).has_value());
    ASSERT_TRUE(qlab_sender->send_trigger_message("/marker", {}).has_value());
    const auto marker = receiver.receive();
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(osc::decode_packet(marker->bytes).value(), osc::OscPacket(osc::OscMessage{"/marker", {}}));
}

}  // namespace
}  // namespace tiberlin::outputs
