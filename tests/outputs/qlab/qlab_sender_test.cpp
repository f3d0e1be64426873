// The QLab sender against a UDP receiver on loopback: its switch, its
// resolved destination (a host name keeps its text in the status), refused
// settings that keep the old destination, and the texts of its failures.

#include "outputs/qlab/qlab_sender.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "showfeed/snapshot.hpp"
#include "support/capture_sink.hpp"

namespace tiberlin::outputs::qlab {
namespace {

using osc::OscOutputConfig;
using osc::test::UdpReceiver;

osc::OscPacket message(std::string address, std::vector<osc::OscType> arguments = {}) {
    return osc::OscPacket(osc::OscMessage{std::move(address), std::move(arguments)});
}

osc::OscPacket received(UdpReceiver& receiver) {
    const auto d = receiver.receive();
    EXPECT_TRUE(d.has_value());
    if (!d) return {};
    return osc::decode_packet(d->bytes).value();
}

// A send refused by the switch is not treated as a failure: the caller gets the text, and
// last_error stays empty.
TEST(QlabSender, StartsDisabledAndRefusesSendsWithoutRecordingThem) {
    QlabSender sender;
    EXPECT_EQ(sender.status(),
              (QlabSenderStatus{false, false, "127.0.0.1", 53000, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(sender.send_trigger_message("/go", {}).error(), "QLab output disabled");
    EXPECT_EQ(sender.status().last_error, std::nullopt);
    EXPECT_EQ(sender.status_value(), json::parse(R"({"enabled":false,"connected":false,"host":"127.0.0.1",
        "port":53000,"packets_sent":0,"last_send_ms":null,"last_error":null})").value());
}

TEST(QlabSender, SendsToTheResolvedHostWhileTheStatusKeepsItsText) {
    UdpReceiver receiver;
    diagnostics::ScopedCapture capture;
    QlabSender sender;
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"localhost", receiver.port(), true}).has_value());
    EXPECT_TRUE(capture->contains(diagnostics::Level::info, "QLab output bound to 0.0.0.0:"));
    // A copy and not a live view, so it has to be fetched again after the send to show the new
    // count.
    auto status = sender.status();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.host, "localhost");

    ASSERT_TRUE(sender.send_trigger_message("/cue/1/start", {cue::OscArgument::of_string("now")}).has_value());
    EXPECT_EQ(received(receiver), message("/cue/1/start", {osc::OscType::of_string("now")}));
    status = sender.status();
    EXPECT_EQ(status.packets_sent, 1u);
    EXPECT_TRUE(status.last_send_ms.has_value());

    // Same host and port: the socket stays (no second bind line).
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"localhost", receiver.port(), true}).has_value());
    // The capture has run since before the first reconfigure, so that bind gives the one line and
    // a second socket would make it two.
    std::size_t binds = 0;
    for (const auto& r : capture->records()) binds += r.message.starts_with("QLab output bound to") ? 1 : 0;
    EXPECT_EQ(binds, 1u);

    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"localhost", receiver.port(), false}).has_value());
    EXPECT_FALSE(sender.status().connected);
    EXPECT_EQ(sender.status().packets_sent, 1u);  // counters survive reconfiguration
}

// A refusal changes neither the settings nor the destination in use, so /still has to reach the
// receiver that was set at construction.
TEST(QlabSender, RefusedSettingsKeepTheOldDestination) {
    UdpReceiver receiver;
    QlabSender sender(OscOutputConfig{"127.0.0.1", receiver.port(), true});
    struct Case {
        OscOutputConfig config;
        std::string error;
    };
    const Case cases[] = {
        {{" ", 53000, true}, "Host cannot be empty"},
        {{"127.0.0.1", 0, true}, "Port cannot be 0"},
        {{"nohost.invalid", 53000, true}, "Cannot resolve OSC host 'nohost.invalid': "},
    };
    for (const auto& c : cases) {
        const auto result = sender.reconfigure(c.config);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
    EXPECT_EQ(sender.settings(), (OscOutputConfig{"127.0.0.1", receiver.port(), true}));
    ASSERT_TRUE(sender.send_trigger_message("/still", {}).has_value());
    EXPECT_EQ(received(receiver), message("/still"));
}

// The prefix names the stage. 70,000 characters encode but exceed the 65,507 bytes an IPv4 UDP
// datagram can hold, so the send fails; an address without a leading slash does not get past the
// encoder. The next success clears last_error.
TEST(QlabSender, FailuresAreRecordedWithTheirStage) {
    UdpReceiver receiver;
    QlabSender sender(OscOutputConfig{"127.0.0.1", receiver.port(), true});
    const auto too_big = sender.send_trigger_message("/big", {cue::OscArgument::of_string(std::string(70'000, 'x'))});
    ASSERT_FALSE(too_big.has_value());
    EXPECT_TRUE(too_big.error().starts_with("send: ")) << too_big.error();
    EXPECT_EQ(sender.status().last_error, too_big.error());

    const auto bad = sender.send_trigger_message("no-slash", {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("encode: ")) << bad.error();

    ASSERT_TRUE(sender.send_trigger_message("/ok", {}).has_value());
    EXPECT_EQ(sender.status().last_error, std::nullopt);
}

TEST(QlabSender, ADisabledSendLeavesTheRecordedErrorAlone) {
    // Built with a host that does not resolve: the error is recorded.
    QlabSender sender(OscOutputConfig{"nohost.invalid", 53000, false});
    // A constructor has no result to return, so last_error is where the failed lookup shows. The
    // host is looked up even though these settings are disabled.
    const auto recorded = sender.status().last_error;
    ASSERT_TRUE(recorded.has_value());
    // This refusal must not overwrite the stored error, or the reason why the destination is
    // unusable would be lost.
    EXPECT_EQ(sender.send_trigger_message("/x", {}).error(), "QLab output disabled");
    EXPECT_EQ(sender.status().last_error, recorded);
}

// The sender is enabled, and on_snapshot still sends nothing. The test need not wait for silence:
// datagrams from one socket arrive in order on loopback, so the marker would come second if the
// snapshot had sent anything.
TEST(QlabSender, TheShowFeedSendsNothing) {
    UdpReceiver receiver;
    QlabSender sender(OscOutputConfig{"127.0.0.1", receiver.port(), true});
    showfeed::ShowFeedSnapshot s;
    s.armed_cue_id = "a";
    sender.on_snapshot(s);
    ASSERT_TRUE(sender.send_trigger_message("/marker", {}).has_value());
    EXPECT_EQ(received(receiver), message("/marker"));  // the first datagram
    EXPECT_EQ(sender.status().packets_sent, 1u);
}

}  // namespace
}  // namespace tiberlin::outputs::qlab
