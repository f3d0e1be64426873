// The OSC, MIDI and webhook trigger listeners against real peers: liblo's
// `oscsend`, `curl`, raw sockets on 127.0.0.1 and the virtual MIDI system;
// and the decoders under hostile input.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inputs/http.hpp"
#include "inputs/manager.hpp"
#include "inputs/matcher.hpp"
#include "inputs/midi.hpp"
#include "inputs/osc.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "support/command_output.hpp"
#include "support/loopback.hpp"
#include "support/virtual_midi.hpp"
#include "util/channel.hpp"

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;
namespace osc = outputs::osc;
using triggers::TriggerInboxCandidate;
using triggers::TriggerInputConfig;
using triggers::TriggerInputQueueEntry;

// Relies on the shell's exit status: `command -v` ends with 0 when the tool is found, and its
// output goes to /dev/null so the test log stays readable. The name becomes part of the shell line
// as it is, so callers pass one plain word.
bool have_tool(const char* name) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

using testing::command_output;

// A running manager with a queue the test reads.
struct Inputs {
    // Declared before the manager, so it is destroyed after it: while the manager and its
    // listeners go down, the reading end of their queue still exists.
    util::Receiver<TriggerInputQueueEntry> rx;
    std::unique_ptr<TriggerInputManager> manager;

    // With the default capacity a test can let a good many entries lie unread. The tests about
    // waiting pass 1, so that the second entry finds the queue full and its sender has to wait.
    // Without a MIDI system the pointer stays null, which is enough for the OSC and webhook tests.
    explicit Inputs(TriggerInputConfig config, std::shared_ptr<platform::midi::MidiSystem> midi = nullptr,
                    std::size_t capacity = 64) {
        auto [tx, receiver] = util::BoundedChannel<TriggerInputQueueEntry>::make(capacity);
        rx = std::move(receiver);
        manager = std::make_unique<TriggerInputManager>(
            std::move(config), TriggerInputManager::Options{std::make_shared<util::SystemClock>(), std::move(midi)});
        manager->start(std::move(tx));
        // A MIDI start reports on its thread: its outcome is taken once it
        // came, as the next tick would.
        manager->pending_start_wait()(std::stop_token());
        manager->retry_failed_listeners();
    }
    // Returns as soon as an entry is there and gives nullopt once the wait has run out, so a lost
    // message fails the caller's ASSERT instead of hanging the run. The entry is moved out of the
    // queue, which also makes room for a listener waiting in a test with capacity 1.
    std::optional<TriggerInputQueueEntry> next(std::chrono::milliseconds wait = 5s) {
        auto entry = rx.recv_for(wait);
        if (!entry) return std::nullopt;
        return std::move(*entry);
    }
    // Nothing more arrives within a short look.
    bool quiet() { return !rx.recv_for(300ms); }
};

// Port 0 lets the system pick a free port, so parallel runs don't collide. Tests must therefore
// ask status() for the bound port and can't use the configured one.
TriggerInputConfig osc_on(std::uint16_t port = 0) {
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = port;
    return config;
}

TriggerInputConfig http_on(std::string bind = "127.0.0.1") {
    TriggerInputConfig config;
    config.http.enabled = true;
    config.http.bind_address = std::move(bind);
    config.http.port = 0;
    return config;
}

using testing::send_udp;

// Dereferences the result without a look at it, so the packet must be one the codec accepts. The
// packets built in these tests are well formed; malformed datagrams are made as raw bytes instead.
std::vector<std::uint8_t> encode(const osc::OscPacket& packet) { return *osc::encode_packet(packet); }

osc::OscMessage message(std::string address, std::vector<osc::OscType> arguments = {}) {
    return osc::OscMessage{std::move(address), std::move(arguments)};
}

// ---- OSC ------------------------------------------------------------------

TEST(OscTriggerListener, OscsendMessageBecomesOneCandidate) {
    if (!have_tool("oscsend")) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    auto config = osc_on();
    config.osc.profile_id = "desk";
    Inputs inputs(config);
    // value() throws if no port was bound, so a listener that failed to start ends the test here
    // rather than letting it send to a meaningless port.
    const auto port = inputs.manager->status().osc.bound_port.value();
    // The type string is i, s and T. T carries its value in the type itself, so just two arguments
    // follow, 1 and a, yet the payload below has three parts: "1, a, true".
    ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.1 {} /x isT 1 a", port).c_str()), 0);
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    const auto& c = entry->candidate;
    // The test doesn't choose the port oscsend sends from, so a fixed id can hold only while that
    // source port stays out of the OSC identity. A change to what goes into the id, or to its
    // hashing, shows up here.
    EXPECT_EQ(c.candidate_id, "inbox-99404a0f97a50da1");
    EXPECT_EQ(c.protocol, triggers::TriggerInputProtocol::osc);
    EXPECT_EQ(c.display_name, "/x");
    EXPECT_EQ(c.value_summary, "1");
    EXPECT_EQ(c.payload_summary, "1, a, true");
    EXPECT_EQ(c.source_detail, "127.0.0.1");
    EXPECT_EQ(c.profile_id, "desk");
    EXPECT_EQ(c.message_type, "osc_message");
    EXPECT_EQ(c.risk, triggers::TriggerInboxRisk::low);
    EXPECT_EQ(c.proposed_action, "go");
    EXPECT_EQ(c.reason, "Unmapped OSC message received. Approve to create a trigger mapping.");
    ASSERT_TRUE(c.source_address);
    // The address is compared up to its colon because the sender's port differs from run to run.
    EXPECT_EQ(c.source_address->rfind("127.0.0.1:", 0), 0U);
    EXPECT_GT(entry->received_at_ms, 0U);
}

TEST(OscTriggerListener, BundlesAreTakenApartInOrderAndLongDatagramsAreCut) {
    Inputs inputs(osc_on());
    const auto port = inputs.manager->status().osc.bound_port.value();
    // Both time tags carry the largest seconds value. A listener that held a bundle back until its
    // time would deliver nothing within the five seconds of next(), so this also pins that
    // messages are taken at once. The nested bundle stands last, which makes the flat order /a,
    // /b, /c.
    osc::OscBundle inner{osc::OscTime{0xFFFFFFFF, 0}, {message("/c")}};
    osc::OscBundle outer{osc::OscTime{0xFFFFFFFF, 0}, {message("/a"), message("/b"), inner}};
    send_udp(port, encode(outer));
    for (const char* address : {"/a", "/b", "/c"}) {
        auto entry = inputs.next();
        ASSERT_TRUE(entry) << address;
        EXPECT_EQ(entry->candidate.display_name, address);
        EXPECT_FALSE(entry->candidate.value_summary);
        EXPECT_FALSE(entry->candidate.payload_summary);
    }

    // A 4096-byte message with 904 bytes after it: only the cut decodes.
    auto fits = encode(message("/cut", {osc::OscType(osc::OscBlob{std::vector<std::uint8_t>(4080, 7)})}));
    // The sum is 8 bytes for "/cut" with its padding, 4 for the type tags, 4 for the blob's length
    // and 4080 of data, which is 4096. The check guards the premise of this step: one byte more
    // and the cut would fall inside the blob.
    ASSERT_EQ(fits.size(), 4096U);
    auto longer = fits;
    longer.resize(5000, 0);
    send_udp(port, longer);
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->candidate.payload_summary, "blob(4080)");

    // 5000 bytes cut in the middle of an argument: nothing.
    send_udp(port, encode(message("/big", {osc::OscType(osc::OscBlob{std::vector<std::uint8_t>(4980, 1)})})));
    // The silence about /big is proved by order: if it had produced a candidate, that one would
    // come out of the queue before /after. This needs no waiting time, unlike quiet().
    send_udp(port, encode(message("/after")));
    entry = inputs.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->candidate.display_name, "/after");
}

TEST(OscTriggerListener, TheSenderFilterComparesAddressesOnly) {
    struct Case {
        const char* remote_host;
        bool passes;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", false}, Case{"192.0.2.1", false}}) {
        auto config = osc_on();
        config.osc.remote_host = c.remote_host;
        Inputs inputs(config);
        send_udp(inputs.manager->status().osc.bound_port.value(), encode(message("/go")));
        if (c.passes) {
            EXPECT_TRUE(inputs.next()) << c.remote_host;
        } else {
            EXPECT_TRUE(inputs.quiet()) << c.remote_host;
        }
    }
}

// A listener held up (here by a full queue) reads what waited for it back to
// back: two presses sent 100 ms apart are still two presses, judged by when
// they arrived, while a datagram sent twice at once is still a copy, and so
// is a message twice in one bundle whose first waits for room.
TEST(OscTriggerListener, CopiesAreJudgedByArrivalNotByWhenTheListenerReads) {
    struct Case {
        std::chrono::milliseconds apart;
        bool in_one_bundle;
        bool second_is_copy;
    };
    // The three cases are two datagrams back to back (a copy), two datagrams 100 ms apart (two
    // presses) and one bundle holding the message twice (a copy). The 100 ms must stay longer than
    // the duplicate window, or the second case would lose its meaning.
    for (const Case& c : {Case{0ms, false, true}, Case{100ms, false, false}, Case{0ms, true, true}}) {
        SCOPED_TRACE(c.in_one_bundle ? "in one bundle" : std::to_string(c.apart.count()) + " ms apart");
        // Capacity 1 builds the jam: /fill lies in the queue, the listener stands waiting with
        // /held, and what is sent afterwards stays in the socket's buffer until the test starts to
        // read.
        Inputs inputs(osc_on(), nullptr, 1);
        const auto port = inputs.manager->status().osc.bound_port.value();
        // The first fills the queue; the listener waits for room with the second.
        send_udp(port, encode(message("/fill")));
        send_udp(port, encode(message("/held")));
        // Gives the listener time to read /held and get stuck with it. If the presses came sooner,
        // they could be read before the jam and the test would prove nothing.
        std::this_thread::sleep_for(100ms);
        // One desk: both from the same source port.
        testing::HeldPort desk(SOCK_DGRAM);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const std::vector<std::uint8_t> go = encode(message("/go"));
        const auto press = [&] {
            ::sendto(desk.fd, go.data(), go.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        };
        if (c.in_one_bundle) {
            // Seconds 0 and fraction 1 form the OSC time tag that means "immediately".
            const auto twice = encode(osc::OscBundle{osc::OscTime{0, 1}, {message("/go"), message("/go")}});
            ::sendto(desk.fd, twice.data(), twice.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } else {
            press();
            std::this_thread::sleep_for(c.apart);
            press();
        }
        // Lets the presses grow old while the listener is still held up. From here on it reads
        // them one after the other, so the time of reading says nothing about how far apart they
        // were sent.
        std::this_thread::sleep_for(100ms);
        // Taken one at a time, the listener waiting with the next between.
        for (const char* address : {"/fill", "/held"}) {
            auto entry = inputs.next();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->candidate.display_name, address);
            // Taking /fill lets /held into the queue, and the listener goes on to wait with the
            // first /go; taking /held lets that one in. The pause makes the first /go wait
            // noticeably for room, so a copy judged by the clock after that wait would wrongly
            // count as a new press in the bundle case.
            std::this_thread::sleep_for(100ms);
        }
        // A copy is still delivered, with its duplicate flag set, so two entries are expected in
        // each case. The first of them must never carry the flag.
        for (const bool copy : {false, c.second_is_copy}) {
            auto entry = inputs.next();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->candidate.display_name, "/go");
            EXPECT_EQ(entry->duplicate, copy);
        }
    }
}

TEST(OscTriggerListener, BindAddressMustBeAnIpLiteral) {
    auto [tx, rx] = util::BoundedChannel<TriggerInputQueueEntry>::make(1);
    // This manager is not started; it serves to make the sinks that the listeners are started with
    // directly. That way the error text of start() can be read without going through status().
    TriggerInputManager manager({}, {});
    auto config = osc_on().osc;
    config.bind_address = "localhost";
    auto refused = OscInputListener::start(config, manager.make_sink(tx));
    // A host name is refused rather than looked up, even one as common as localhost, and the
    // reason comes back as the error value.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OSC input bind address invalid: invalid IP address syntax");
    config.bind_address = "::1";
    auto v6 = OscInputListener::start(config, manager.make_sink(tx));
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_EQ((*v6)->bound_address(), "::1");
    // The configured port is still the 0 from osc_on(), so a nonzero value shows that the listener
    // reports the port the system gave it.
    EXPECT_NE((*v6)->bound_port(), 0);
}

TEST(OscTriggerListener, ArgumentSummariesCoverEveryType) {
    struct Case {
        osc::OscType argument;
        const char* text;
    };
    // Floating-point numbers are written with three decimals, so 2/3 becomes 0.667. A blob shows
    // its size and not its bytes, the MIDI status is decimal (0x90 is 144), and arrays put
    // brackets around their elements at each level. 1 << 40 needs more than 32 bits and so checks
    // that long values are not narrowed.
    const Case cases[] = {
        {osc::OscType::of_int(-3), "-3"},
        {osc::OscType::of_long(1LL << 40), "1099511627776"},
        {osc::OscType::of_float(0.5F), "0.500"},
        {osc::OscType::of_double(2.0 / 3.0), "0.667"},
        {osc::OscType::of_string("a b"), "a b"},
        {osc::OscType(osc::OscBlob{std::vector<std::uint8_t>(16)}), "blob(16)"},
        {osc::OscType(osc::OscTime{5, 7}), "time(5.7)"},
        {osc::OscType(osc::OscChar{U'é'}), "é"},
        {osc::OscType(osc::OscColor{255, 0, 0, 255}), "color({255,0,0,255})"},
        {osc::OscType(osc::OscMidiMessage{1, 0x90, 60, 100}), "midi(port=1 status=144 data1=60 data2=100)"},
        {osc::OscType::of_bool(true), "true"},
        {osc::OscType::of_bool(false), "false"},
        {osc::OscType(osc::OscNil{}), "nil"},
        {osc::OscType(osc::OscInfinitum{}), "inf"},
        {osc::OscType(osc::OscArray{{osc::OscType::of_int(1), osc::OscType(osc::OscArray{{osc::OscType::of_string("x")}})}}),
         "[1, [x]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(arg_summary(c.argument), c.text);
}

// Every argument after the first has its separator, empty text included:
// two messages whose arguments differ are never one payload to the
// duplicate window or to a mapping's payload match.
TEST(OscTriggerListener, PayloadSummariesSeparateEveryArgument) {
    struct Case {
        std::vector<osc::OscType> arguments;
        const char* payload;
    };
    // The first two cases are the pair that matters: ("", "a") must give ", a" and ("a") must give
    // "a". Code that adds a separator only when the text so far is not empty would give "a" for
    // both.
    const Case cases[] = {
        {{osc::OscType::of_string(""), osc::OscType::of_string("a")}, ", a"},
        {{osc::OscType::of_string("a")}, "a"},
        {{osc::OscType::of_string(""), osc::OscType::of_string(""), osc::OscType::of_int(1)}, ", , 1"},
        {{osc::OscType::of_int(1), osc::OscType::of_string("")}, "1, "},
        {{osc::OscType::of_string("")}, ""},
    };
    util::SystemClock clock;
    for (const auto& c : cases) {
        std::optional<TriggerInboxCandidate> got;
        // The packet is handed to the decoder's next stage directly, without a socket, and the
        // callback stands in for the queue. The optional shows whether the callback ran at all.
        handle_packet(osc::OscPacket{message("/x", c.arguments)}, "127.0.0.1:9000", "127.0.0.1", std::nullopt, clock,
                      [&](TriggerInboxCandidate candidate) { got = std::move(candidate); });
        ASSERT_TRUE(got);
        // For a single empty string the summary is present and empty. That differs from a message
        // without arguments, which has no summary, as the bundle test checks.
        EXPECT_EQ(got->payload_summary, c.payload);
    }
}

// A fader without a controller profile reads its level from the message.
TEST(OscTriggerListener, TheFirstNumericArgumentIsTheInputsValueHeldToOne) {
    struct Case {
        std::vector<osc::OscType> arguments;
        std::optional<double> value;
    };
    // Strings and booleans are passed over: (true, 0) gives 0.0 from the integer, and the text
    // "0.5" is not read as a number. Values are held to 0 to 1, so 3 gives 1.0, -2 gives 0.0 and
    // infinity gives 1.0. NaN can't be held to a range and gives no value.
    const Case cases[] = {
        {{osc::OscType::of_float(0.25F)}, 0.25},
        {{osc::OscType::of_string("level"), osc::OscType::of_double(0.75)}, 0.75},
        {{osc::OscType::of_bool(true), osc::OscType::of_int(0)}, 0.0},
        {{osc::OscType::of_int(3)}, 1.0},
        {{osc::OscType::of_long(-2)}, 0.0},
        {{osc::OscType::of_float(std::numeric_limits<float>::infinity())}, 1.0},
        {{osc::OscType::of_float(std::numeric_limits<float>::quiet_NaN())}, std::nullopt},
        {{osc::OscType::of_string("0.5"), osc::OscType::of_bool(false)}, std::nullopt},
        {{}, std::nullopt},
    };
    util::SystemClock clock;
    for (const auto& c : cases) {
        std::optional<TriggerInboxCandidate> got;
        handle_packet(osc::OscPacket{message("/fader", c.arguments)}, "127.0.0.1:9000", "127.0.0.1", std::nullopt,
                      clock, [&](TriggerInboxCandidate candidate) { got = std::move(candidate); });
        ASSERT_TRUE(got);
        // Comparing doubles for equality is sound here because 0.25, 0.75, 0 and 1 have exact
        // binary forms, also when they come from a float.
        EXPECT_EQ(got->input_value, c.value) << got->payload_summary.value_or("no arguments");
    }
}

TEST(OscTriggerListener, HostileDatagramsNeverCrashAndTheNextMessageIsServed) {
    // Decoding and describing in-process, quickly, then a sample through the socket.
    std::mt19937 random(40);
    // The generator above has a fixed seed, so a failing round comes back on the next run. This
    // bundle is the stock from which the nearly valid inputs are cut; random bytes alone would
    // seldom get past the first checks of the decoder.
    const auto valid = encode(osc::OscBundle{osc::OscTime{0, 1}, {message("/v", {osc::OscType::of_float(0.25F)}),
                                                                 message("/w", {osc::OscType::of_string("s")})}});
    util::SystemClock clock;
    std::size_t described = 0;
    std::vector<std::vector<std::uint8_t>> sample;
    for (int i = 0; i < 10000; ++i) {
        std::vector<std::uint8_t> bytes;
        // Even rounds use 0 to 63 random bytes. Odd rounds take a beginning of the valid bundle,
        // never the whole of it because the remainder is below its size.
        if (i % 2 == 0) {
            bytes.resize(random() % 64);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        } else {
            bytes.assign(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(random() % valid.size()));
            // Odd rounds divisible by 3 also get one byte changed. The check for empty comes first
            // since a remainder by a size of 0 is undefined.
            if (!bytes.empty() && i % 3 == 0) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(random());
        }
        if (auto packet = osc::decode_packet(bytes)) {
            handle_packet(*packet, "127.0.0.1:1", "0.0.0.0", std::nullopt, clock,
                          [&](TriggerInboxCandidate) { ++described; });
        }
        // Keeps 200 of the 10000 inputs for the real socket. The bytes are moved away as the last
        // step of the round, after the decoder is done with them.
        if (i % 50 == 0) sample.push_back(std::move(bytes));
    }
    Inputs inputs(osc_on());
    const auto port = inputs.manager->status().osc.bound_port.value();
    for (const auto& bytes : sample) send_udp(port, bytes);
    send_udp(port, encode(message("/still/here")));
    // Some of the sample may decode and leave candidates of its own, so entries are taken until
    // the marker appears. A listener that had died would let next() run out, and the ASSERT then
    // ends the loop.
    for (;;) {
        auto entry = inputs.next();
        ASSERT_TRUE(entry);
        if (entry->candidate.display_name == "/still/here") break;
    }
}

// An address and strings that are not UTF-8 arrive as text, each ill-formed
// sequence U+FFFD, and the candidate id is that of the text.
TEST(OscTriggerListener, IllFormedTextArrivesAsTextWithTheIdentityOfTheText) {
    Inputs inputs(osc_on());
    const auto port = inputs.manager->status().osc.bound_port.value();
    // The length is given because the datagram holds zero bytes, at the first of which a plain C
    // string would end. It adds up as 12 bytes of address with padding, 4 of type tags and 4 of
    // string argument: 20.
    const std::string datagram("/cue/\xFF\xFEgo\0\0\0,s\0\0a\xC3\0\0", 20);
    send_udp(port, std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    // 0xFF and 0xFE can't start a UTF-8 sequence, so each becomes its own U+FFFD (EF BF BD). In
    // the argument, 0xC3 announces a second byte that never comes and becomes one U+FFFD too.
    const std::string text = "/cue/\xEF\xBF\xBD\xEF\xBF\xBDgo";
    EXPECT_EQ(entry->candidate.display_name, text);
    EXPECT_EQ(entry->candidate.payload_summary, "a\xEF\xBF\xBD");
    EXPECT_EQ(entry->candidate.value_summary, "a\xEF\xBF\xBD");
    // The expected id is computed from the repaired text. An id made from the raw bytes would
    // differ from that of a mapping which stored the text, and the two would not meet.
    CandidateIdentity identity;
    identity.protocol = triggers::TriggerInputProtocol::osc;
    identity.address = text;
    EXPECT_EQ(entry->candidate.candidate_id, compute_candidate_id(identity, entry->candidate.source_address));
}

// ---- MIDI -----------------------------------------------------------------

TEST(MidiTriggerListener, ChannelMessagesParseAndEverythingElseGivesNothing) {
    util::SystemClock clock;
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* display;
        const char* type;
        std::optional<std::string> note, value, payload;
    };
    // The channel is the low half of the status plus one, so 0x95 is Ch6. A missing second data
    // byte counts as 0, and a note-on with velocity 0 is a note-off, status included: {0x95, 0x3C}
    // is reported with status 85. Payloads write the status in hex and the data in decimal. Pitch
    // bend shows its second data byte, here 64, as the value.
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, "note_on Ch1 60", "note_on", "Note 60", "velocity 100", "status=90 data1=60 data2=100"},
        {{0x90, 0x3C, 0x00}, "note_off Ch1 60", "note_off", "Note 60", "velocity 0", "status=80 data1=60 data2=0"},
        {{0x95, 0x3C}, "note_off Ch6 60", "note_off", "Note 60", "velocity 0", "status=85 data1=60 data2=0"},
        {{0x8F, 0x10, 0x20}, "note_off Ch16 16", "note_off", "Note 16", "velocity 32", "status=8F data1=16 data2=32"},
        {{0xB5, 0x07, 0x7F}, "control_change Ch6 7", "control_change", std::nullopt, "value 127",
         "status=B5 data1=7 data2=127"},
        {{0xC0, 0x05}, "program_change Ch1 5", "program_change", std::nullopt, std::nullopt,
         "status=C0 data1=5 data2=0"},
        {{0xE0, 0x00, 0x40}, "pitch_bend Ch1 0", "pitch_bend", std::nullopt, "value 64", "status=E0 data1=0 data2=64"},
    };
    for (const auto& c : cases) {
        auto candidate = parse_midi_bytes(c.bytes, "Pad", std::nullopt, clock);
        ASSERT_TRUE(candidate) << c.display;
        EXPECT_EQ(candidate->display_name, c.display);
        EXPECT_EQ(candidate->message_type, c.type);
        EXPECT_EQ(candidate->note, c.note) << c.display;
        EXPECT_EQ(candidate->value_summary, c.value) << c.display;
        EXPECT_EQ(candidate->payload_summary, c.payload) << c.display;
        EXPECT_EQ(candidate->source_address, "Pad");
        EXPECT_FALSE(candidate->source_detail);
        EXPECT_EQ(candidate->reason, "Unmapped MIDI message received. Approve to create a trigger mapping.");
    }
    // In order: no bytes, a program change without its number, key and channel pressure, a clock
    // byte, a system exclusive message, and data bytes without a status. The last two show that no
    // status is remembered from an earlier message.
    const std::vector<std::vector<std::uint8_t>> nothing = {
        {}, {0xC0}, {0xA0, 0x3C, 0x10}, {0xD0, 0x10}, {0xF8}, {0xF0, 0x7E, 0x01, 0xF7}, {0x3C}, {0x3C, 0x40, 0x40}};
    for (const auto& bytes : nothing) EXPECT_FALSE(parse_midi_bytes(bytes, "Pad", std::nullopt, clock));

    // The same control from another port or profile is another candidate.
    const auto a = parse_midi_bytes(std::vector<std::uint8_t>{0xB0, 1, 2}, "Pad", std::nullopt, clock)->candidate_id;
    const auto b = parse_midi_bytes(std::vector<std::uint8_t>{0xB0, 1, 9}, "Pad", std::nullopt, clock)->candidate_id;
    const auto c = parse_midi_bytes(std::vector<std::uint8_t>{0xB0, 1, 2}, "Pad", "apc", clock)->candidate_id;
    // The two messages differ in the controller's value alone, 2 against 9. Equal ids mean that
    // moving a fader stays one candidate instead of making one for each position.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    std::mt19937 random(41);
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 4, so messages that are too short and too long for their status
        // are both met. The results are thrown away; the point is that the parser comes back from
        // each.
        std::vector<std::uint8_t> bytes(random() % 5);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        (void)parse_midi_bytes(bytes, "Pad", std::nullopt, clock);
    }
}

TEST(MidiTriggerListener, OpensAPortByNameOrByItsIdAndDeliversItsMessages) {
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    const auto bus = midi->add_source("IAC Driver Bus 1");
    midi->add_source("Other");
    // An id is the name in lower case with underscores for spaces, followed by the port's place in
    // the list. The place keeps two ports of the same name apart.
    EXPECT_EQ(
        MidiInputListener::list_input_endpoints(midi.get()),
        (std::vector<triggers::MidiEndpointInfo>{{"iac_driver_bus_1_0", "IAC Driver Bus 1"}, {"other_1", "Other"}}));
    struct Case {
        const char* input_id;
        std::optional<std::string> opened;
    };
    // The third id has the right name with the wrong place, 1 instead of 0. It must open nothing:
    // falling back to the name alone could open a different port from the one that was chosen.
    for (const Case& c : {Case{"IAC Driver Bus 1", "IAC Driver Bus 1"}, Case{"iac_driver_bus_1_0", "IAC Driver Bus 1"},
                         Case{"iac_driver_bus_1_1", std::nullopt}}) {
        TriggerInputConfig config;
        config.midi.enabled = true;
        config.midi.input_id = c.input_id;
        Inputs inputs(config, midi);
        EXPECT_EQ(inputs.manager->status().midi.bound_device, c.opened) << c.input_id;
        if (!c.opened) {
            // The error repeats the id as configured, so the user sees which setting found no
            // port.
            EXPECT_EQ(inputs.manager->status().midi.last_error,
                      fmt::format("MIDI input port '{}' not found", c.input_id));
            continue;
        }
        const std::uint8_t note[] = {0x90, 0x3C, 0x64};
        EXPECT_EQ(midi->deliver(bus, note), 1U);
        auto entry = inputs.next();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->candidate.display_name, "note_on Ch1 60");
        EXPECT_EQ(entry->candidate.source_address, "IAC Driver Bus 1");
        EXPECT_EQ(midi->last_connection_name(bus), "lumatrel-midi-in");
        inputs.manager->stop();
        // Stopped, the listener is only cancelled; its going closes the port.
        EXPECT_EQ(inputs.manager->take_stopped().size(), 1U);
        // The list returned by take_stopped() was a temporary and ended with the statement before,
        // taking the listener with it. Reading the count any earlier would still find the
        // connection.
        EXPECT_EQ(midi->open_connections(bus), 0U);
    }
}

// A port whose name cannot be read is listed by its place, and that text or
// its id opens it.
TEST(MidiTriggerListener, APortWithoutAReadableNameOpensByTheTextItIsListedWith) {
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    midi->add_source("Pad");
    const auto hidden = midi->add_source("Hidden");
    midi->set_name_readable(hidden, false);
    const auto listed = MidiInputListener::list_input_endpoints(midi.get());
    ASSERT_EQ(listed.size(), 2U);
    // The number is the port's place counted from 0, so the second port is "port-1".
    EXPECT_EQ(listed[1].name, "port-1");
    for (const std::string& input_id : {listed[1].name, listed[1].id}) {
        TriggerInputConfig config;
        config.midi.enabled = true;
        config.midi.input_id = input_id;
        Inputs inputs(config, midi);
        EXPECT_EQ(inputs.manager->status().midi.bound_device, "port-1") << input_id;
        // Checked on the handle of the unreadable port itself: the status text alone would not
        // prove that the right one of the two ports was opened.
        EXPECT_EQ(midi->open_connections(hidden), 1U) << input_id;
        inputs.manager->stop();
        EXPECT_EQ(inputs.manager->take_stopped().size(), 1U);
    }
}

// A port name that is not UTF-8 is listed, chosen and reported as the same text.
TEST(MidiTriggerListener, AnIllFormedPortNameIsOneTextEverywhere) {
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    // Neither 0xFF nor the lone 0xC3 is valid UTF-8, so the name becomes "Desk " with two U+FFFD.
    // The id in the list is likewise derived from that text and not from the raw bytes, which lets
    // a saved choice find the port again.
    const auto desk = midi->add_source("Desk \xFF\xC3");
    const std::string text = "Desk \xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_EQ(MidiInputListener::list_input_endpoints(midi.get()),
              (std::vector<triggers::MidiEndpointInfo>{{triggers::MidiEndpointInfo::sanitized_id(text, 0), text}}));
    TriggerInputConfig config;
    config.midi.enabled = true;
    config.midi.input_id = text;
    Inputs inputs(config, midi);
    EXPECT_EQ(inputs.manager->status().midi.bound_device, text);
    const std::uint8_t note[] = {0x90, 0x3C, 0x64};
    EXPECT_EQ(midi->deliver(desk, note), 1U);
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->candidate.source_address, text);
}

TEST(MidiTriggerListener, AStopNeverWaitsOnACallbackBlockedInAFullQueue) {
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    const auto pad = midi->add_source("Pad");
    TriggerInputConfig config;
    config.midi.enabled = true;
    config.midi.input_id = "Pad";
    // Capacity 1 again: the first note fills the queue, and the callback for the second finds no
    // room.
    Inputs inputs(config, midi, 1);
    ASSERT_TRUE(inputs.manager->status().midi.active);
    const std::uint8_t first[] = {0x90, 0x3C, 0x64};
    const std::uint8_t second[] = {0x90, 0x3D, 0x64};
    midi->deliver(pad, first);
    // Needs a thread of its own, because the delivery doesn't return while its callback waits for
    // room. On the test's thread, stop() below would never be reached.
    std::thread platform_thread([&] { midi->deliver(pad, second); });  // waits for room
    std::this_thread::sleep_for(50ms);
    inputs.manager->stop();
    // Returns only if stop() released the waiting callback, for nothing has been read from the
    // queue to make room.
    platform_thread.join();
    // The note that was waiting is given up and counted, so its loss can be seen.
    EXPECT_EQ(inputs.manager->dropped_candidates(), 1U);
}

// The engine stops its listeners with its lock held: the stop wakes a
// listener's thread rather than waiting for a clock, so it returns even for a
// thread that would otherwise wait forever for a datagram or a connection.
TEST(TriggerListeners, AStopWakesAListenerThatHearsNothing) {
    for (const auto& [name, config] : {std::pair{"OSC", osc_on()}, std::pair{"webhook", http_on()}}) {
        SCOPED_TRACE(name);
        // Shared with the detached thread. If stop() hangs and the ASSERT below leaves the test,
        // the thread still holds the fixture, which would otherwise be destroyed while stop() is
        // running on it.
        auto inputs = std::make_shared<Inputs>(config);
        std::promise<void> stopped;
        auto done = stopped.get_future();
        // Left to itself if the stop never returns: the test fails instead of hanging.
        std::thread([inputs, stopped = std::move(stopped)]() mutable {
            inputs->manager->stop();
            stopped.set_value();
        }).detach();
        // The thirty seconds are a limit for failure only; a stop that works makes the future
        // ready at once.
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    }
}

TEST(MidiTriggerListener, WithoutAMidiSystemListingIsEmptyAndStartingSaysWhy) {
    EXPECT_TRUE(MidiInputListener::list_input_endpoints(nullptr).empty());
    auto midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    // A system that is there but can't be used lists nothing, just like no system at all. The
    // reason is to be had only from starting a listener, whose error carries it behind "MIDI input
    // init error: ".
    midi->set_unavailable("ALSA sequencer unavailable");
    EXPECT_TRUE(MidiInputListener::list_input_endpoints(midi.get()).empty());
    TriggerInputConfig config;
    config.midi.enabled = true;
    config.midi.input_id = "Pad";
    Inputs inputs(config, midi);
    EXPECT_EQ(inputs.manager->status().midi.last_error, "MIDI input init error: ALSA sequencer unavailable");
}

// ---- webhook --------------------------------------------------------------

// A raw TCP client on 127.0.0.1 with a hang guard on every read.
class Client {
public:
    // A refused connection does not throw or fail the test here. It is noted in connected_, and
    // otherwise shows up as a missing response when the test reads.
    explicit Client(std::uint16_t port, int family = AF_INET) {
        fd_ = ::socket(family, SOCK_STREAM, 0);
        if (family == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        } else {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(port);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    // Sends the rest after a partial send and gives up quietly on an error, as the listener may
    // answer and close before it has read a large body. MSG_NOSIGNAL matters in that case: without
    // it, writing to the closed connection would raise SIGPIPE and end the whole test program.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // One response's head and body (by Content-Length), or none at close or
    // after the wait.
    std::optional<std::string> response(std::chrono::milliseconds wait = 5s) {
        for (;;) {
            const auto head_end = buffer_.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // A response without the header counts as having no body. The name is matched in
                // exactly this spelling, and the value begins 16 characters on, the length of
                // "Content-Length: ". The comparison with head_end keeps a header of a following
                // response in the buffer from being used.
                std::size_t length = 0;
                const auto at = buffer_.find("Content-Length: ");
                if (at != std::string::npos && at < head_end) length = std::stoul(buffer_.substr(at + 16));
                if (buffer_.size() >= head_end + 4 + length) {
                    std::string out = buffer_.substr(0, head_end + 4 + length);
                    // Removes just this response. What was read beyond it belongs to the next
                    // answer on a kept-alive connection and must stay in the buffer.
                    buffer_.erase(0, out.size());
                    return out;
                }
            }
            // The wait applies to one read, not to the response as a whole, so an answer that
            // trickles in can take longer than the given time.
            if (!fill(wait)) return std::nullopt;
        }
    }
    // Whether the server closed the connection within the wait.
    bool closed(std::chrono::milliseconds wait) {
        // fill() ends with false both on a timeout and at the end of the stream; eof_ tells the
        // two apart. Bytes that still arrive before the close, such as an answer, are read and
        // kept.
        while (fill(wait)) {
        }
        return eof_;
    }

private:
    // Reads once, after poll has found something within the wait. A timeout leaves eof_ as it was,
    // while a recv of 0 bytes or an error sets it, so a reset connection counts as closed as well.
    bool fill(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char chunk[8192];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// The length is written even when it is 0 and counts bytes, so bodies may hold anything. With no
// Connection header an HTTP/1.1 connection stays open by default, which the tests with several
// requests on one client depend on.
std::string request(std::string_view method, std::string_view target, std::string_view body = {}) {
    return fmt::format("{} {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", method, target, body.size(), body);
}

// Turns a missing response into text, so a comparison fails with a readable message instead of
// reading an empty optional.
std::string status_line(const std::optional<std::string>& response) {
    if (!response) return "no response";
    return response->substr(0, response->find("\r\n"));
}

TEST(WebhookTriggerListener, CurlPostBecomesOneCandidateAndGets200WithAnEmptyBody) {
    if (!have_tool("curl")) GTEST_SKIP() << "curl is not installed";
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    // The candidate id depends on the client's port: 45001 unless something
    // else holds it (such as this test's previous run, in TIME_WAIT).
    std::string out;
    std::uint16_t local_port = 45001;
    for (; local_port < 45021; ++local_port) {
        out = command_output(fmt::format(
            "curl -s -o /dev/null -w '%{{http_code}} %{{size_download}}' -H 'Connection: close' --local-port {} "
            "--data hello 'http://127.0.0.1:{}/cue/go?x=1'",
            local_port, port));
        // curl prints 000 as the status when it got no answer, for instance because the local port
        // was taken, and the next port is tried. After 20 failures the text still begins with 000
        // and the check below reports it.
        if (out.rfind("000", 0) != 0) break;
    }
    EXPECT_EQ(out, "200 0");
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    const auto& c = entry->candidate;
    const std::string peer = fmt::format("127.0.0.1:{}", local_port);
    if (local_port == 45001) {
        EXPECT_EQ(c.candidate_id, "inbox-6d1a383a4d73f4ac");
    } else {
        // Built from the target with its query, the lower-cased method and the protocol; together
        // with the peer address it gives the same id the listener must have computed. The fixed id
        // above pins the hashing, this branch just the choice of parts.
        CandidateIdentity identity{"/cue/go?x=1", "post", std::nullopt, std::nullopt,
                                   triggers::TriggerInputProtocol::http};
        EXPECT_EQ(c.candidate_id, compute_candidate_id(identity, peer));
    }
    EXPECT_EQ(c.source_address, peer);
    EXPECT_EQ(c.protocol, triggers::TriggerInputProtocol::http);
    EXPECT_EQ(c.display_name, "/cue/go?x=1");
    EXPECT_EQ(c.note, "post");
    EXPECT_EQ(c.payload_summary, "hello");
    EXPECT_EQ(c.message_type, "http_request");
    EXPECT_FALSE(c.profile_id);
    EXPECT_FALSE(c.source_detail);
    EXPECT_EQ(c.reason, "Unmapped HTTP request received. Approve to create a trigger mapping.");
}

TEST(WebhookTriggerListener, BodiesUpTo64KiBAreTakenAndLargerOnesRefused) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    {
        Client client(port);
        // Exactly at the limit, so a comparison that is off by one would refuse it. The candidate
        // carries only the first kWebhookSummaryChars characters of that body.
        client.send(request("POST", "/exact", std::string(kWebhookBodyLimit, 'a')));
        EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK");
        auto entry = inputs.next();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->candidate.payload_summary, std::string(kWebhookSummaryChars, 'a'));
    }
    // The same excess is found in two ways: from the declared length before the body is read, and
    // by counting while the chunks come in. Both must end in the same answer.
    for (const bool declared : {true, false}) {
        Client client(port);
        if (declared) {
            client.send(request("POST", "/over", std::string(kWebhookBodyLimit + 1, 'a')));
        } else {
            // Chunked: the size is only known while reading.
            client.send("POST /over HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
            // A chunk begins with its size in hex, so one byte more than 64 KiB, 65537, is written
            // as 10001. The chunk of size 0 ends the body.
            client.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", kWebhookBodyLimit + 1, std::string(kWebhookBodyLimit + 1, 'a')));
        }
        const auto response = client.response();
        EXPECT_EQ(status_line(response), "HTTP/1.1 413 Payload Too Large");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->substr(response->find("\r\n\r\n") + 4), "Webhook body exceeds 64 KiB or could not be read");
    }
    // Neither refused body has left a candidate in the queue; /exact was taken out above.
    EXPECT_TRUE(inputs.quiet());
}

TEST(WebhookTriggerListener, AnyMethodIsTakenLowerCasedAndBodiesAreSummarised) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    Client client(port);  // one kept-alive connection for all
    struct Case {
        std::string method, body;
        std::optional<std::string> note, summary;
    };
    const std::string long_body(300, 'z');
    // An unknown method such as BREW is taken like the others, and an empty body gives no summary
    // rather than an empty one. In the PATCH body, 0xFF becomes one U+FFFD and the two bytes of a
    // cut three-byte character become one together. That literal is split because the b after \xFF
    // would otherwise be read as another hex digit.
    const Case cases[] = {
        {"GET", "", "get", std::nullopt},
        {"HEAD", "", "head", std::nullopt},
        {"OPTIONS", "", "options", std::nullopt},
        {"BREW", "pot", "brew", "pot"},
        {"PUT", long_body, "put", std::string(120, 'z')},
        {"PATCH", "a\xFF" "b\xE2\x82", "patch", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"POST", "\xC3\xA9t\xC3\xA9", "post", "\xC3\xA9t\xC3\xA9"},
    };
    int n = 0;
    for (const auto& c : cases) {
        client.send(request(c.method, fmt::format("/m{}", n++), c.body));
        EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK") << c.method;
        auto entry = inputs.next();
        ASSERT_TRUE(entry) << c.method;
        EXPECT_EQ(entry->candidate.note, c.note);
        EXPECT_EQ(entry->candidate.payload_summary, c.summary) << c.method;
    }
    // Summaries count characters, not bytes.
    EXPECT_EQ(body_summary(std::string(130, 'x') + "\xC3\xA9", 121), std::string(121, 'x'));
    // One character here is two bytes. A limit applied to bytes would cut the é in half.
    EXPECT_EQ(body_summary("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
}

TEST(WebhookTriggerListener, TheValueComesFromTheQueryOrAJsonBodyHeldToOne) {
    struct Case {
        std::string_view target, body;
        std::optional<double> value;
    };
    // A usable value in the query wins over the body (0.1, not 0.9), while "loud" is passed over
    // in favour of the body. The name must match in full, so "values" doesn't count, and "#end" is
    // not part of the value. Numbers are held to 0 to 1, but nan and inf give nothing, unlike
    // infinity in an OSC argument. A body counts only as a complete JSON object whose "value" is a
    // number, not a quoted one.
    const Case cases[] = {
        {"/fader?value=0.25", "", 0.25},
        {"/fader?x=1&value=0.5#end", "", 0.5},
        {"/fader?value=2", "", 1.0},
        {"/fader?value=-1", "", 0.0},
        {"/fader", R"({"value": 0.4, "other": "x"})", 0.4},
        {"/fader", " \n{\"value\":1}", 1.0},
        {"/fader?value=0.1", R"({"value":0.9})", 0.1},
        {"/fader?value=loud", R"({"value":0.9})", 0.9},
        {"/fader?values=0.3", "", std::nullopt},
        {"/fader?value=", "", std::nullopt},
        {"/fader?value=nan", "", std::nullopt},
        {"/fader?value=inf", "", std::nullopt},
        {"/fader", R"({"value":"0.4"})", std::nullopt},
        {"/fader", R"({"level":0.4})", std::nullopt},
        {"/fader", "[0.4]", std::nullopt},
        {"/fader", R"({"value":0.4)", std::nullopt},
        {"/fader", "value=0.4", std::nullopt},
    };
    util::SystemClock clock;
    for (const auto& c : cases) {
        EXPECT_EQ(webhook_value(c.target, c.body), c.value) << c.target << " " << c.body;
        EXPECT_EQ(webhook_candidate("POST", c.target, c.body, "127.0.0.1:5000", clock).input_value, c.value);
    }
}

// A web page's request carries its site in Origin: a page of another site
// fires nothing; controllers (no Origin) and the host's own pages are served.
TEST(WebhookTriggerListener, ARequestFromAPageOfAnotherSiteIsRefusedWith403) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    struct Case {
        std::string_view origin_header;
        std::string_view status;
    };
    // The third origin begins with localhost but is another host, so the host must be compared as
    // a whole. Port 3000 isn't the listener's and is served all the same: the host decides. "null"
    // is what browsers send for pages without a usable origin.
    const Case cases[] = {
        {"Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
        {"Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
        {"Origin: http://localhost.evil.example:8080\r\n", "HTTP/1.1 403 Forbidden"},
        {"Origin: http://127.0.0.1:3000\r\n", "HTTP/1.1 200 OK"},
        {"Origin: http://localhost\r\n", "HTTP/1.1 200 OK"},
        {"", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        Client client(port);
        // A browser sends text/plain to another site without asking first, so the request does
        // reach the listener and must be refused there, by its Origin.
        client.send(fmt::format("POST /go HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Type: text/plain\r\n"
                                "Content-Length: 2\r\n\r\ngo",
                                c.origin_header));
        EXPECT_EQ(status_line(client.response()), c.status) << c.origin_header;
        if (c.status == "HTTP/1.1 200 OK") {
            EXPECT_TRUE(inputs.next()) << c.origin_header;
        } else {
            // A refused request also costs the connection: after the 403 the listener closes it,
            // so nothing more can be sent on it.
            EXPECT_TRUE(client.closed(5s)) << c.origin_header;
        }
    }
    EXPECT_TRUE(inputs.quiet());
}

// The request target is the peer's bytes: it arrives as text, and the
// candidate is the one the text would make.
TEST(WebhookTriggerListener, AnIllFormedTargetArrivesAsTextWithTheIdentityOfTheText) {
    Inputs inputs(http_on());
    Client client(inputs.manager->status().http.bound_port.value());
    // The header with ill-formed bytes is there to show that it doesn't get the request refused.
    // In the body, 0xC3 wants a continuation byte and finds "(", so the first becomes U+FFFD and
    // the "(" is kept.
    client.send("POST /cue/\xFF\xFEgo HTTP/1.1\r\nHost: x\r\nX-Name: \xFF\xC3\r\nContent-Length: 2\r\n\r\n\xC3(");
    EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK");
    auto entry = inputs.next();
    ASSERT_TRUE(entry);
    const std::string text = "/cue/\xEF\xBF\xBD\xEF\xBF\xBDgo";
    EXPECT_EQ(entry->candidate.display_name, text);
    EXPECT_EQ(entry->candidate.payload_summary, "\xEF\xBF\xBD(");
    util::SystemClock clock;
    // The expected candidate is made with an empty body although the request had one, so the
    // equality also shows that the body stays out of the id.
    EXPECT_EQ(entry->candidate.candidate_id,
              webhook_candidate("POST", text, "", entry->candidate.source_address.value_or(""), clock).candidate_id);
}

TEST(WebhookTriggerListener, TheCandidateIdIncludesThePeerPort) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    // Yields "none" when no entry came, because ASSERT can't be used in a lambda that returns a
    // value. The EXPECT_NE on "none" below keeps a missing entry from passing as an id.
    const auto id_of = [&](Client& client) {
        client.send(request("POST", "/same", "x"));
        EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK");
        auto entry = inputs.next(1s);
        return entry ? entry->candidate.candidate_id : std::string("none");
    };
    // Both clients stay open at the same time and so have different ports. Their requests are the
    // same byte for byte, which leaves the port as the only reason for different ids.
    Client first(port);
    Client second(port);
    const std::string a = id_of(first);
    const std::string b = id_of(second);
    EXPECT_NE(a, "none");
    EXPECT_NE(a, b);
    // The same request again on the first, kept-alive connection is the same
    // input.
    EXPECT_EQ(id_of(first), a);
}

// A listener held up (here by a full queue) reads what waited for it late:
// a press held 100 ms, answered, and pressed again at once on the same
// kept-alive connection is two presses, judged by when each arrived; two
// requests sent at once are still one press and a copy.
TEST(WebhookTriggerListener, CopiesAreJudgedByArrivalNotByWhenTheListenerReads) {
    struct Case {
        const char* what;
        bool second_with_the_first;
        bool second_is_copy;
    };
    for (const Case& c : {Case{"sent at once", true, true}, Case{"pressed again once answered", false, false}}) {
        SCOPED_TRACE(c.what);
        Inputs inputs(http_on(), nullptr, 1);
        const auto port = inputs.manager->status().http.bound_port.value();
        // The first fills the queue; the listener waits for room with the second.
        Client fill(port);
        fill.send(request("POST", "/fill"));
        // The answer is awaited so that /fill is known to be in the queue. For /held no answer is
        // awaited, since the listener is stuck with it; the pause after it stands in for that.
        ASSERT_EQ(status_line(fill.response()), "HTTP/1.1 200 OK");
        Client held(port);
        held.send(request("POST", "/held"));
        std::this_thread::sleep_for(100ms);
        // One desk: both presses on one kept-alive connection.
        Client desk(port);
        const std::string press = request("POST", "/go", "go");
        // Joined into one send, both requests reach the listener together, the second right behind
        // the first on the same connection.
        desk.send(c.second_with_the_first ? press + press : press);
        std::this_thread::sleep_for(100ms);
        for (const char* address : {"/fill", "/held"}) {
            auto entry = inputs.next();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->candidate.display_name, address);
        }
        if (!c.second_with_the_first) {
            // The answer must come before the second press. By then the first press is at least
            // 100 ms old, but the listener has only just read it; judged by reading time the
            // second would come out as a copy.
            ASSERT_EQ(status_line(desk.response()), "HTTP/1.1 200 OK");
            desk.send(press);
        }
        for (const bool copy : {false, c.second_is_copy}) {
            auto entry = inputs.next();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->candidate.display_name, "/go");
            EXPECT_EQ(entry->duplicate, copy);
        }
    }
}

// With every slot held, a new connection takes the place of the one idle the
// longest; the others keep being served.
TEST(WebhookTriggerListener, The33rdConnectionTakesThePlaceOfTheLongestIdle) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    // Held by pointer because Client closes its descriptor when destroyed and has no move of its
    // own. Growing a vector of plain Clients would copy them, and the destroyed originals would
    // close the connections still in use.
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < kWebhookMaxConnections; ++i) {
        held.push_back(std::make_unique<Client>(port));
        // Each is known to the listener once it answered on it.
        held.back()->send(request("GET", fmt::format("/held{}", i)));
        ASSERT_EQ(status_line(held.back()->response()), "HTTP/1.1 200 OK") << i;
        ASSERT_TRUE(inputs.next()) << i;
    }
    // The first connection is active again: the second is now the idlest.
    held[0]->send(request("GET", "/again"));
    ASSERT_EQ(status_line(held[0]->response()), "HTTP/1.1 200 OK");
    Client extra(port);
    extra.send(request("GET", "/extra"));
    EXPECT_EQ(status_line(extra.response()), "HTTP/1.1 200 OK");
    // held[1] has been silent the longest since held[0] spoke again. Had the listener gone by the
    // order of connecting, held[0] would have been closed instead and this wait would run out.
    EXPECT_TRUE(held[1]->closed(5s));
    held[2]->send(request("GET", "/still"));
    EXPECT_EQ(status_line(held[2]->response()), "HTTP/1.1 200 OK");
}

TEST(WebhookTriggerListener, AnIdleConnectionIsClosedAfterItsTime) {
    Inputs inputs(http_on());
    Client idle(inputs.manager->status().http.bound_port.value());
    ASSERT_TRUE(idle.connected());
    // The client sends nothing, so an end of stream can only come from the listener. The 15
    // seconds must stay above the listener's idle limit.
    EXPECT_TRUE(idle.closed(15s));
}

TEST(WebhookTriggerListener, BindAddressesAreIpLiteralsAndIpv6Binds) {
    auto [tx, rx] = util::BoundedChannel<TriggerInputQueueEntry>::make(4);
    TriggerInputManager manager({}, {});
    // tx is passed without a move because make_sink() needs it again for the listeners below.
    manager.start(tx);
    auto refused = HttpInputListener::start_bound("localhost", 0, manager.make_sink(tx));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP bind address must be an IP address");
    auto v6 = HttpInputListener::start_bound("::1", 0, manager.make_sink(tx));
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_EQ((*v6)->bound_address(), "::1");
    Client client((*v6)->bound_port(), AF_INET6);
    client.send(request("GET", "/six"));
    EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK");
    auto entry = rx.recv_for(5s);
    ASSERT_TRUE(entry);
    // An IPv6 peer is written in brackets, which keeps the port apart from the colons of the
    // address.
    EXPECT_EQ(entry->candidate.source_address->rfind("[::1]:", 0), 0U);

    // A port in use.
    auto again = HttpInputListener::start_bound("::1", (*v6)->bound_port(), manager.make_sink(tx));
    // The listener in v6 is still alive and holds the port, so this bind has to fail. Only the
    // beginning of the message is compared, as the rest comes from the system.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("HTTP input bind failed: ", 0), 0U) << again.error();
}

TEST(WebhookTriggerListener, MalformedRequestsNeverCrashAndTheNextRequestIsServed) {
    Inputs inputs(http_on());
    const auto port = inputs.manager->status().http.bound_port.value();
    std::mt19937 random(42);
    // A line that is no request, a header cut off in its name, a length too large for 64 bits, a
    // body shorter than declared, a chunk size that isn't hex and 70000 bytes without a line end.
    // Twenty rounds of random bytes follow, from a fixed seed, so that a failure can be repeated.
    std::vector<std::string> hostile = {
        "garbage\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Len",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        std::string(70000, 'A'),
    };
    for (int i = 0; i < 20; ++i) {
        std::string bytes(random() % 200, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        hostile.push_back(std::move(bytes));
    }
    for (const auto& bytes : hostile) {
        // Lives for one round, so its destructor closes the connection right after sending,
        // without reading an answer.
        Client client(port);
        client.send(bytes);
        // Cut: the client goes away mid-request.
    }
    Client client(port);
    client.send(request("POST", "/fine", "ok"));
    EXPECT_EQ(status_line(client.response()), "HTTP/1.1 200 OK");
    // Some of the inputs before may have produced candidates, so entries are skipped up to /fine.
    // If it never came, next() would run out and the ASSERT would end the loop.
    for (;;) {
        auto entry = inputs.next();
        ASSERT_TRUE(entry);
        if (entry->candidate.display_name == "/fine") break;
    }
}

}  // namespace
}  // namespace tiberlin::inputs
