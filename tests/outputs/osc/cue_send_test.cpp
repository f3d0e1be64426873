/*
 * Tests the way of an OSC cue message from its checks to the wire: validating host, port and
 * address, resolving the host, encoding, and sending one UDP datagram. The sending tests open a
 * UdpReceiver on the loopback first, because its port is the target, then compare what arrived
 * with the byte count returned. Failures from each stage come back as texts with that stage's own
 * wording.
 */
#include "outputs/osc/cue_send.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/udp_receiver.hpp"

namespace tiberlin::outputs::osc {
namespace {

using cue::OscArgument;
using test::UdpReceiver;

TEST(ValidateOscMessage, FirstFailingCheckWins) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string address;
        std::string error;  // empty: valid
    };
    // The order is host, port, then address, so the row with all three wrong reports the host. The
    // host is judged after trimming, while the address is not trimmed: " /a" fails for its first
    // character. Only the space character is refused inside an address; a tab, pattern characters
    // and even "//" pass.
    const std::vector<Case> cases = {
        {"   ", 53000, "/x", "OSC host cannot be empty"},
        {"", 0, "", "OSC host cannot be empty"},
        {"127.0.0.1", 0, "", "OSC port must be > 0"},
        {"127.0.0.1", 53000, "", "OSC address must start with '/'"},
        {"127.0.0.1", 53000, "a", "OSC address must start with '/'"},
        {"127.0.0.1", 53000, " /a", "OSC address must start with '/'"},
        {"127.0.0.1", 53000, "/", "OSC address cannot be only '/'"},
        {"127.0.0.1", 53000, "/a b", "OSC address cannot contain spaces"},
        {"127.0.0.1", 53000, "/a\tb", ""},
        {"127.0.0.1", 53000, "/a/*/#?", ""},
        {"  127.0.0.1  ", 1, "//", ""},
    };
    for (const auto& c : cases) {
        const auto result = validate_osc_message(c.host, c.port, c.address);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.host << " " << c.port << " " << c.address << ": " << result.error();
        } else {
            // ASSERT leaves the test here, so the next line does not read an error from a result
            // that succeeded.
            ASSERT_FALSE(result.has_value()) << c.host << " " << c.port << " " << c.address;
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(ResolveTarget, PrefersIpv4AndTrimsTheHost) {
    const auto local = resolve_target("localhost", 9000);
    ASSERT_TRUE(local.has_value()) << local.error();
    EXPECT_TRUE(local->is_ipv4());
    EXPECT_EQ(local->to_string(), "127.0.0.1:9000");

    const auto trimmed = resolve_target("  127.0.0.1\t", 53000);
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error();
    EXPECT_EQ(trimmed->to_string(), "127.0.0.1:53000");

    // With no IPv4 address to prefer, the IPv6 one is used. Its text form needs brackets to keep
    // the port apart from the address's colons.
    const auto v6 = resolve_target("::1", 7000);
    ASSERT_TRUE(v6.has_value()) << v6.error();
    EXPECT_TRUE(v6->is_ipv6());
    EXPECT_EQ(v6->to_string(), "[::1]:7000");
}

TEST(ResolveTarget, Failures) {
    // A zero port and a blank host share one message, unlike in validate_osc_message, which tells
    // them apart.
    EXPECT_EQ(resolve_target("127.0.0.1", 0).error(), "OSC host and port are required");
    EXPECT_EQ(resolve_target(" ", 1).error(), "OSC host and port are required");

    // The untrimmed host and the resolver's own reason.
    const auto unknown = resolve_target(" no-such-host.invalid ", 53000);
    ASSERT_FALSE(unknown.has_value());
    const std::string prefix = "Cannot resolve OSC host ' no-such-host.invalid ': ";
    // The resolver's reason differs between systems, so only the fixed prefix is compared, and the
    // next check asks that some reason follows it. The .invalid domain is reserved and is not
    // meant to resolve.
    EXPECT_EQ(unknown.error().substr(0, prefix.size()), prefix);
    EXPECT_GT(unknown.error().size(), prefix.size());
}

TEST(SendOscMessage, DeliversTheExactBytesAndReturnsTheirCount) {
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const auto sent = send_osc_message("127.0.0.1", receiver.port(), "/a/b", {OscArgument::of_int(1)});
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(*sent, 16u);
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    // OSC strings end in a NUL and are padded to a multiple of four. "/a/b" already fills four
    // bytes, so its NUL costs four more; ",i" takes four, and the big-endian integer the last
    // four: 8 + 4 + 4 = 16.
    EXPECT_EQ(datagram->bytes, (std::vector<std::uint8_t>{'/', 'a', '/', 'b', 0, 0, 0, 0, ',', 'i', 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(datagram->from.ss_family, AF_INET);
}

TEST(SendOscMessage, EachCueArgumentKindInOrder) {
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const std::vector<OscArgument> arguments = {OscArgument::of_int(-5), OscArgument::of_float(0.5f),
                                                OscArgument::of_string("go"), OscArgument::of_bool(true),
                                                OscArgument::of_bool(false)};
    const auto sent = send_osc_message(" 127.0.0.1 ", receiver.port(), "/cue/1/start", arguments);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes.size(), *sent);

    // Decoding the datagram compares values and kinds rather than raw bytes, so this test relies
    // on decode_packet being right, while the one above checks the bytes directly.
    const auto packet = decode_packet(datagram->bytes);
    ASSERT_TRUE(packet.has_value()) << packet.error();
    const OscMessage expected{"/cue/1/start",
                              {OscType::of_int(-5), OscType::of_float(0.5f), OscType::of_string("go"),
                               OscType::of_bool(true), OscType::of_bool(false)}};
    EXPECT_EQ(*packet, OscPacket(expected));
    // Booleans are tags only: 16 (address) + 8 (",ifsTF") + 4 + 4 + 4 (int, float, "go").
    EXPECT_EQ(*sent, 36u);
}

TEST(SendOscMessage, Ipv6TargetSendsFromAnIpv6Socket) {
    UdpReceiver receiver(/*ipv6=*/true);
    // Machines without IPv6 cannot bind this receiver, which says nothing about the sender, so the
    // test is skipped.
    if (!receiver.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const auto sent = send_osc_message("::1", receiver.port(), "/x", {});
    ASSERT_TRUE(sent.has_value()) << sent.error();
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->from.ss_family, AF_INET6);
    // No arguments still means a type tag string: "/x" and a lone "," are each padded to four
    // bytes.
    EXPECT_EQ(datagram->bytes.size(), 8u);
}

// The stages fail in order: validation, encoding, resolving, sending. The address with a NUL is
// built with an explicit length of 4, since a string made from the bare literal would end at the
// NUL and be the valid "/a".
TEST(SendOscMessage, FailuresAreTexts) {
    // Validation comes first and is returned unchanged.
    EXPECT_EQ(send_osc_message("127.0.0.1", 9000, "x", {}).error(), "OSC address must start with '/'");

    // The encoder refuses a NUL inside the address.
    EXPECT_EQ(send_osc_message("127.0.0.1", 9000, std::string("/a\0b", 4), {}).error(),
              "OSC encode error: string contains a NUL byte");

    const auto unresolved = send_osc_message("no-such-host.invalid", 9000, "/x", {});
    ASSERT_FALSE(unresolved.has_value());
    EXPECT_TRUE(unresolved.error().starts_with("Cannot resolve OSC host 'no-such-host.invalid': "))
        << unresolved.error();

    // More than one datagram can carry.
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    // The 70000 characters pass validation and encoding but exceed the 65507 bytes a UDP datagram
    // over IPv4 can carry, so it is the send itself that fails. The receiver only supplies a real
    // port.
    const auto huge =
        send_osc_message("127.0.0.1", receiver.port(), "/x", {OscArgument::of_string(std::string(70000, 'a'))});
    ASSERT_FALSE(huge.has_value());
    EXPECT_TRUE(huge.error().starts_with("Failed to send OSC message: ")) << huge.error();
}

}  // namespace
}  // namespace tiberlin::outputs::osc
