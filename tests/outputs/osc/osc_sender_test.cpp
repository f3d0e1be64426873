// The general OSC output: the show-feed rendering (rows, value rules, the
// split of a feed too large for one datagram), the default sender's settings
// and socket rule, and the named profile senders, against UDP receivers on
// loopback that decode with our codec.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "outputs/osc/feed_bundle.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "showfeed/snapshot.hpp"
#include "support/capture_sink.hpp"
#include "support/osc_sender_view.hpp"

namespace tiberlin::outputs::osc {
namespace {

using test::UdpReceiver;

// Fills in times, levels, category and continue mode but leaves out semantic tags and the audio
// bus, so a test adds those itself. The levels 0.5, 0.25 and 0.75 are exact in binary, which lets
// the tests compare floats with plain equality.
showfeed::ShowFeedCue feed_cue(std::string id, cue::CueType type) {
    showfeed::ShowFeedCue c;
    // The id is moved from here, so the title below reads the text back from c.id and not from the
    // parameter.
    c.id = cue::CueId(std::move(id));
    c.title = "Title " + c.id.text;
    c.cue_type = type;
    c.status = showfeed::ShowFeedCueStatus::running;
    c.elapsed_ms = 1500;
    c.remaining_ms = 500;
    c.duration_ms = 2000;
    c.volume = 0.5f;
    c.energy = 0.25f;
    c.category = cue::CueCategory::video;
    c.intensity_level = 0.75f;
    c.continue_mode = cue::ContinueMode::auto_follow;
    return c;
}

std::vector<std::string> addresses(const std::vector<OscMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.address);
    return out;
}

// The reference points into `messages`, so the caller's list has to outlive it. A missing address
// is recorded as a failure, and the caller gets a default value to compare with instead of a read
// past the end.
const OscType& argument_of(const std::vector<OscMessage>& messages, std::string_view address) {
    const auto found =
        std::find_if(messages.begin(), messages.end(), [&](const OscMessage& m) { return m.address == address; });
    EXPECT_NE(found, messages.end()) << address;
    static const OscType none;
    return found == messages.end() ? none : found->arguments.at(0);
}

std::size_t count_lines(diagnostics::CaptureSink& sink, std::string_view part) {
    std::size_t n = 0;
    for (const auto& r : sink.records())
        if (r.message.find(part) != std::string::npos) ++n;
    return n;
}

// The bundle a receiver got, decoded.
OscBundle received_bundle(UdpReceiver& receiver) {
    // ASSERT macros need a function that returns void, so each step records its failure with
    // EXPECT and leaves with an empty bundle; a missing datagram or a failed decode is not read.
    const auto datagram = receiver.receive();
    EXPECT_TRUE(datagram.has_value());
    if (!datagram) return {};
    auto packet = decode_packet(datagram->bytes);
    EXPECT_TRUE(packet.has_value()) << packet.error();
    if (!packet || !std::holds_alternative<OscBundle>(packet->value)) return {};
    return std::get<OscBundle>(packet->value);
}

TEST(OscFeedRendering, AnEmptySnapshotIsTheLockAndThreeCounts) {
    showfeed::ShowFeedSnapshot empty;
    empty.timestamp_ms = 1'700'000'000'500;
    const auto bundles = feed_bundles(empty);
    ASSERT_EQ(bundles.size(), 1u);
    // OSC time counts seconds from 1900 and fractions of 1/2^32 second. 1,700,000,000 s plus the
    // 2,208,988,800 s between 1900 and 1970 gives 3,908,988,800, and the remaining 500 ms are half
    // of 2^32, which is 2,147,483,648.
    EXPECT_EQ(bundles[0].time, (OscTime{3'908'988'800u, 2'147'483'648u}));
    const std::vector<OscMessage> expected{
        {"/lumatrel/master/locked", {OscType::of_bool(false)}},
        {"/lumatrel/summary/running", {OscType::of_int(0)}},
        {"/lumatrel/summary/paused", {OscType::of_int(0)}},
        {"/lumatrel/summary/fading", {OscType::of_int(0)}}};
    std::vector<OscMessage> got;
    for (const auto& p : bundles[0].content) got.push_back(std::get<OscMessage>(p.value));
    EXPECT_EQ(got, expected);
    // The bundle header takes 16 bytes. The lock is 4 bytes of length, 24 of padded address and 4
    // of type tag, 32 in all, because a boolean lives in the tag and has no argument bytes. Each
    // count is 4 + 28 + 4 + 4 = 40. So 16 + 32 + 3 * 40 = 168.
    EXPECT_EQ(encode_packet(bundles[0]).value().size(), 168u);
}

// The three cues differ in the fields that decide about rows. The video cue has a volume from
// feed_cue and a bus, yet gets neither row, as these belong to audio cues. The first audio cue has
// no energy and no bus, so both rows drop out, while its tags add one. The second has a bus and no
// tags. The order is lock, armed, next, cues as listed in current_cues, counts.
TEST(OscFeedRendering, RowsFollowTheCueTypeAndWhatIsPresent) {
    showfeed::ShowFeedSnapshot s;
    s.show_mode_locked = true;
    // The armed id has no entry in current_cues, and its row is expected all the same.
    s.armed_cue_id = "armed";
    showfeed::ShowFeedCuePreview next;
    next.id = cue::CueId("n");
    next.title = "Next";
    next.duration_ms = 3000;
    s.next_cue = next;
    auto video = feed_cue("v", cue::CueType::video);
    video.audio_bus_id = "bus-1";  // not an audio cue: no bus row
    auto audio = feed_cue("a", cue::CueType::audio);
    audio.semantic_tags = {cue::SemanticTag::drop, cue::SemanticTag::intro};
    audio.category = cue::CueCategory::presentation;
    audio.status = showfeed::ShowFeedCueStatus::fading_out;
    audio.energy.reset();
    auto bussed = feed_cue("b", cue::CueType::audio);
    bussed.audio_bus_id = "main";
    s.current_cues = {video, audio, bussed};
    s.running_cue_ids = {"v", "a"};
    s.fading_cue_ids = {"a"};

    const auto messages = feed_messages(s);
    const std::vector<std::string> expected{
        "/lumatrel/master/locked",     "/lumatrel/armed/id",          "/lumatrel/next/title",
        "/lumatrel/next/id",           "/lumatrel/next/duration",
        // video: rows 6-11 and 15-19
        "/lumatrel/cue/v/title",       "/lumatrel/cue/v/status",      "/lumatrel/cue/v/elapsed",
        "/lumatrel/cue/v/remaining",   "/lumatrel/cue/v/duration",    "/lumatrel/cue/v/energy",
        "/lumatrel/cue/v/category",    "/lumatrel/cue/v/intensity",   "/lumatrel/cue/v/is_transition",
        "/lumatrel/cue/v/is_critical", "/lumatrel/cue/v/continue_mode",
        // audio without bus and energy, with tags
        "/lumatrel/cue/a/title",       "/lumatrel/cue/a/status",      "/lumatrel/cue/a/elapsed",
        "/lumatrel/cue/a/remaining",   "/lumatrel/cue/a/duration",    "/lumatrel/cue/a/volume",
        "/lumatrel/cue/a/semantic_tags", "/lumatrel/cue/a/category",  "/lumatrel/cue/a/intensity",
        "/lumatrel/cue/a/is_transition", "/lumatrel/cue/a/is_critical", "/lumatrel/cue/a/continue_mode",
        // audio with bus
        "/lumatrel/cue/b/title",       "/lumatrel/cue/b/status",      "/lumatrel/cue/b/elapsed",
        "/lumatrel/cue/b/remaining",   "/lumatrel/cue/b/duration",    "/lumatrel/cue/b/energy",
        "/lumatrel/cue/b/volume",      "/lumatrel/cue/b/bus",         "/lumatrel/cue/b/category",
        "/lumatrel/cue/b/intensity",   "/lumatrel/cue/b/is_transition", "/lumatrel/cue/b/is_critical",
        "/lumatrel/cue/b/continue_mode",
        "/lumatrel/summary/running",   "/lumatrel/summary/paused",    "/lumatrel/summary/fading"};
    EXPECT_EQ(addresses(messages), expected);

    struct Case {
        std::string_view address;
        OscType value;
    };
    // Enum values travel as text, tags as one comma-joined string, times as 32-bit ints and levels
    // as floats.
    const Case cases[] = {
        {"/lumatrel/master/locked", OscType::of_bool(true)},
        {"/lumatrel/armed/id", OscType::of_string("armed")},
        {"/lumatrel/next/title", OscType::of_string("Next")},
        {"/lumatrel/next/id", OscType::of_string("n")},
        {"/lumatrel/next/duration", OscType::of_int(3000)},
        {"/lumatrel/cue/v/title", OscType::of_string("Title v")},
        {"/lumatrel/cue/v/status", OscType::of_string("running")},
        {"/lumatrel/cue/v/elapsed", OscType::of_int(1500)},
        {"/lumatrel/cue/v/energy", OscType::of_float(0.25f)},
        {"/lumatrel/cue/v/category", OscType::of_string("video")},
        {"/lumatrel/cue/v/intensity", OscType::of_float(0.75f)},
        {"/lumatrel/cue/v/is_transition", OscType::of_bool(false)},
        {"/lumatrel/cue/v/continue_mode", OscType::of_string("auto_follow")},
        {"/lumatrel/cue/a/status", OscType::of_string("fading_out")},
        {"/lumatrel/cue/a/volume", OscType::of_float(0.5f)},
        {"/lumatrel/cue/a/semantic_tags", OscType::of_string("drop,intro")},
        {"/lumatrel/cue/a/category", OscType::of_string("presentation")},
        {"/lumatrel/cue/b/bus", OscType::of_string("main")},
        {"/lumatrel/summary/running", OscType::of_int(2)},
        {"/lumatrel/summary/paused", OscType::of_int(0)},
        {"/lumatrel/summary/fading", OscType::of_int(1)},
    };
    for (const auto& c : cases) EXPECT_EQ(argument_of(messages, c.address), c.value) << c.address;
}

// OSC ints have 32 bits, so a time keeps only its low 32 bits and reads as a signed number. It
// goes wrong for the reader after 2,147,483,647 ms, a little under 25 days. The id is copied into
// the address as it stands: its slash adds a level and its space stays.
TEST(OscFeedRendering, LargeTimesWrapToSignedIntsAndIdsGoIntoAddressesUnchanged) {
    showfeed::ShowFeedSnapshot s;
    auto c = feed_cue("act 1/scene 2", cue::CueType::memo);
    // Above 2^31, so it arrives as 3,000,000,000 - 4,294,967,296 = -1,294,967,296.
    c.elapsed_ms = 3'000'000'000;
    c.remaining_ms = (1ull << 32) + 5;
    s.current_cues = {c};
    const auto messages = feed_messages(s);
    EXPECT_EQ(argument_of(messages, "/lumatrel/cue/act 1/scene 2/elapsed"), OscType::of_int(-1'294'967'296));
    EXPECT_EQ(argument_of(messages, "/lumatrel/cue/act 1/scene 2/remaining"), OscType::of_int(5));
    // The codec sends such an address as it is.
    EXPECT_TRUE(encode_packet(feed_bundles(s)[0]).has_value());
}

// Each bundle has to fit the limit with its header included and carry the snapshot's time, and the
// bundles joined in order must equal the unsplit feed: nothing lost, repeated or moved.
TEST(OscFeedRendering, AFeedLargerThanOneDatagramIsSplitInOrderUnderOneTimeTag) {
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    // Each of these cues makes 14 rows, as it has energy, volume, bus and tags, and no row takes
    // less than 40 bytes in the bundle. 400 * 14 * 40 = 224,000 bytes is far beyond the 65,507
    // that a UDP datagram over IPv4 can carry.
    for (int i = 0; i < 400; ++i) {
        auto c = feed_cue("cue-" + std::to_string(i), cue::CueType::audio);
        c.title = std::string(40, 't');
        c.audio_bus_id = "main";
        c.semantic_tags = {cue::SemanticTag::intro, cue::SemanticTag::chorus};
        s.current_cues.push_back(c);
    }
    const auto bundles = feed_bundles(s);
    ASSERT_GT(bundles.size(), 1u);
    std::vector<OscMessage> joined;
    for (const auto& b : bundles) {
        EXPECT_EQ(b.time, osc_time_from_unix_ms(s.timestamp_ms));
        const auto bytes = encode_packet(b);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_LE(bytes->size(), kMaxFeedDatagram);
        for (const auto& p : b.content) joined.push_back(std::get<OscMessage>(p.value));
    }
    EXPECT_EQ(joined, feed_messages(s));

    // The size the splitter counts is the size the codec writes.
    for (const auto& m : feed_messages(s)) EXPECT_EQ(encoded_size(m), encode_message(m).value().size()) << m.address;
    // The feed has no doubles or blobs, so their sizes are checked with a message of their own. By
    // the OSC padding rules it takes 4 bytes of address, 4 of type tags, 8 for the double and 8
    // for the blob: a 4-byte length and 3 bytes padded to 4.
    const OscMessage other{"/x", {OscType::of_double(1.0), OscType(OscBlob{{1, 2, 3}})}};
    EXPECT_EQ(encoded_size(other), encode_message(other).value().size());
}

class DefaultSender : public ::testing::Test {
protected:
    UdpReceiver receiver;
    OscOutputConfig enabled_config() const { return {"127.0.0.1", receiver.port(), true}; }

    // The first datagram the receiver gets must be this marker: nothing was
    // sent before it.
    void expect_marker_first(OscSender& sender) {
        // The marker counts as a sent packet, so a test that looks at packets_sent afterwards has
        // to include it. The ASSERTs end only this helper, not the test that calls it.
        ASSERT_TRUE(sender.reconfigure(enabled_config()).has_value());
        ASSERT_TRUE(sender.send_to_profile(std::nullopt, "/marker", {}).has_value());
        const auto d = receiver.receive();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(decode_packet(d->bytes).value(), OscPacket(OscMessage{"/marker", {}}));
    }
};

TEST_F(DefaultSender, SendsTheFeedWhileEnabledAndNothingWhileDisabled) {
    ASSERT_TRUE(receiver.ok());
    OscSender sender(OscOutputConfig{"127.0.0.1", 9000, false});
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    s.current_cues = {feed_cue("a", cue::CueType::audio)};

    sender.on_snapshot(s);  // disabled: nothing built, nothing counted
    EXPECT_EQ(sender.status(), (OscSenderStatus{false, "127.0.0.1:9000", 0, std::nullopt, std::nullopt}));
    expect_marker_first(sender);

    sender.on_snapshot(s);
    sender.on_snapshot(s);
    const auto first = received_bundle(receiver);
    EXPECT_EQ(first, feed_bundles(s)[0]);
    EXPECT_EQ(received_bundle(receiver), first);  // the same snapshot twice: the same bundle
    const auto status = sender.status();
    // One for the marker and one for each of the two snapshots.
    EXPECT_EQ(status.packets_sent, 3u);
    EXPECT_TRUE(status.last_send_ms.has_value());
    EXPECT_EQ(status.target, "127.0.0.1:" + std::to_string(receiver.port()));

    const auto value = sender.status_value();
    EXPECT_EQ(value, json::to_value(status));

    // An empty show: one datagram of 168 bytes.
    sender.on_snapshot(showfeed::ShowFeedSnapshot{});
    const auto empty = receiver.receive();
    ASSERT_TRUE(empty.has_value());
    // The timestamp is left at its default here, but a time tag takes 8 bytes whatever it holds,
    // so the size is the same as in the rendering test.
    EXPECT_EQ(empty->bytes.size(), 168u);
}

// A disabled configuration is stored like any other: host and port are taken over and shown in the
// status, and only the sending stops.
TEST_F(DefaultSender, DisablingKeepsTheTargetAndRefusesSends) {
    OscSender sender(enabled_config());
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"127.0.0.1", 9000, false}).has_value());
    EXPECT_EQ(sender.send_to_profile(std::nullopt, "/x", {}).error(), "OSC output disabled");
    EXPECT_EQ(sender.status().target, "127.0.0.1:9000");
    EXPECT_FALSE(sender.status().enabled);
    EXPECT_EQ(sender.settings(), (OscOutputConfig{"127.0.0.1", 9000, false}));
}

TEST_F(DefaultSender, RefusedSettingsChangeNothing) {
    OscSender sender(enabled_config());
    struct Case {
        OscOutputConfig config;
        std::string error;
    };
    // The first row breaks two rules, blank host and port 0, and the host is the one reported. The
    // name in the last row is under .invalid, a reserved top-level domain that does not resolve;
    // its text is matched by its start because the resolver's own message follows.
    const Case cases[] = {
        {{"   ", 0, true}, "Host cannot be empty"},
        {{"127.0.0.1", 0, true}, "Port cannot be 0"},
        {{"nohost.invalid", 9000, true}, "Cannot resolve OSC host 'nohost.invalid': "},
    };
    for (const auto& c : cases) {
        const auto result = sender.reconfigure(c.config);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        EXPECT_EQ(sender.settings(), enabled_config());
    }
    EXPECT_TRUE(sender.send_to_profile(std::nullopt, "/still", {}).has_value());
    EXPECT_TRUE(receiver.receive().has_value());
}

// The bind line in the log is counted to see when a new socket is made. A disabled sender opens
// none (0 lines), enabling opens the first (1), the same settings again keep it (1), and another
// port opens the second (2).
TEST_F(DefaultSender, TheSameHostAndPortKeepTheSocketAndCountersCarryOver) {
    diagnostics::ScopedCapture capture;
    OscSender sender(OscOutputConfig{"127.0.0.1", receiver.port(), false});
    EXPECT_EQ(count_lines(*capture, "OSC output bound to 0.0.0.0:"), 0u);
    ASSERT_TRUE(sender.reconfigure(enabled_config()).has_value());
    ASSERT_TRUE(sender.send_to_profile("default", "/one", {}).has_value());
    ASSERT_TRUE(sender.reconfigure(enabled_config()).has_value());
    ASSERT_TRUE(sender.send_to_profile("", "/two", {}).has_value());
    EXPECT_EQ(count_lines(*capture, "OSC output bound to 0.0.0.0:"), 1u);
    // Both datagrams come from the one socket.
    const auto one = receiver.receive();
    const auto two = receiver.receive();
    ASSERT_TRUE(one && two);
    // `from` holds the sender's address and source port, which stay the same as long as the socket
    // does. Its storage starts zeroed, which a bytewise comparison needs.
    EXPECT_EQ(std::memcmp(&one->from, &two->from, sizeof(sockaddr_in)), 0);
    EXPECT_EQ(sender.status().packets_sent, 2u);

    // Another port rebinds; the counters stay.
    UdpReceiver other;
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"127.0.0.1", other.port(), true}).has_value());
    EXPECT_EQ(count_lines(*capture, "OSC output bound to 0.0.0.0:"), 2u);
    EXPECT_EQ(sender.status().packets_sent, 2u);
}

// The address family of the target decides the local wildcard. The log line puts the IPv6 address
// in brackets and the status does not, so ::1 with port 53000 reads ::1:53000 there.
TEST_F(DefaultSender, AnIpv6HostBindsTheIpv6WildcardAndReadsWithoutBrackets) {
    UdpReceiver v6(true);
    if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    diagnostics::ScopedCapture capture;
    OscSender sender(OscOutputConfig{"::1", 53000, true});
    EXPECT_TRUE(capture->contains(diagnostics::Level::info, "OSC output bound to [::]:"));
    EXPECT_EQ(sender.status().target, "::1:53000");
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"::1", v6.port(), true}).has_value());
    ASSERT_TRUE(sender.send_to_profile(std::nullopt, "/six", {}).has_value());
    EXPECT_TRUE(v6.receive().has_value());
}

// No descriptor can be opened while this lives: a bind must fail.
class NoFreeDescriptors {
public:
    // The limit applies to the whole process, so the scope has to end before anything else needs a
    // new descriptor.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // dup returns the lowest free descriptor number, and closing it frees that number again.
        // With the soft limit set to it, the numbers below are all in use and the others are
        // refused. If 0 to 6 are open, dup gives 7, and a limit of 7 permits 0 to 6 only.
        // Descriptors that are already open go on working.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit tight = saved_;
        // Only the soft limit is lowered. With the hard limit unchanged, the destructor can raise
        // the soft one again without privileges.
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// A failed bind is not a refused configuration for the default sender: reconfigure succeeds, the
// status says enabled, and the log has the warning. Sends then fail one by one until a later
// reconfigure opens a socket.
TEST_F(DefaultSender, AFailedBindLeavesNoSocketAndRecordsNothing) {
    diagnostics::ScopedCapture capture;
    // Starts disabled and so without a socket; the enabling call inside the limited scope is then
    // the one that has to open it.
    OscSender sender(OscOutputConfig{"127.0.0.1", receiver.port(), false});
    {
        NoFreeDescriptors limit;
        ASSERT_TRUE(sender.reconfigure(enabled_config()).has_value());
    }
    EXPECT_TRUE(capture->contains(diagnostics::Level::warn, "OSC output failed to bind UDP socket: "));
    EXPECT_EQ(sender.send_to_profile(std::nullopt, "/x", {}).error(), "OSC socket not available");
    EXPECT_EQ(sender.status().last_error, std::nullopt);
    EXPECT_TRUE(sender.status().enabled);
    // The feed fails the same way and says so in the status only through a send.
    sender.on_snapshot(showfeed::ShowFeedSnapshot{});
    EXPECT_EQ(sender.status().packets_sent, 0u);
    // A rebinding reconfiguration (another port) retries the bind.
    UdpReceiver other;
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"127.0.0.1", other.port(), true}).has_value());
    EXPECT_TRUE(sender.send_to_profile(std::nullopt, "/x", {}).has_value());
}

// The text tells the two stages apart: an address without a leading slash is refused by the
// encoder, while an oversized message encodes and then fails in the send. A failed send does not
// count as a packet.
TEST_F(DefaultSender, AFailedSendIsRecordedAndClearedByTheNextSuccess) {
    OscSender sender(enabled_config());
    // 70,000 characters are more than the 65,507 bytes that fit in one IPv4 UDP datagram.
    const std::vector<cue::OscArgument> huge{cue::OscArgument::of_string(std::string(70'000, 'x'))};
    const auto failed = sender.send_to_profile(std::nullopt, "/big", huge);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("OSC send error: ")) << failed.error();
    EXPECT_EQ(sender.status().last_error, failed.error());
    EXPECT_EQ(sender.status().packets_sent, 0u);
    const auto bad_address = sender.send_to_profile(std::nullopt, "no-slash", {});
    ASSERT_FALSE(bad_address.has_value());
    EXPECT_TRUE(bad_address.error().starts_with("OSC encode error: ")) << bad_address.error();
    ASSERT_TRUE(sender.send_to_profile(std::nullopt, "/ok", {}).has_value());
    EXPECT_EQ(sender.status().last_error, std::nullopt);
}

// No id, the empty id and "default" choose the default sender and obey its switch. Other ids are
// looked up by exact text: "Desk" does not find "desk", and " default" with its leading space is a
// normal id, neither trimmed nor reserved.
TEST(OscProfiles, SendsGoToTheDefaultOrTheNamedProfile) {
    UdpReceiver desk;
    UdpReceiver main;
    OscSender sender(OscOutputConfig{"127.0.0.1", main.port(), false});
    ASSERT_TRUE(sender.reconfigure_profiles({{"desk", "Lighting desk", "127.0.0.1", desk.port()},
                                             {" default", "Not reserved", "127.0.0.1", desk.port()}})
                    .has_value());

    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("default")}) {
        EXPECT_EQ(sender.send_to_profile(id, "/x", {}).error(), "OSC output disabled");
    }
    ASSERT_TRUE(sender.reconfigure(OscOutputConfig{"127.0.0.1", main.port(), true}).has_value());
    EXPECT_EQ(sender.send_to_profile("x", "/x", {}).error(), "OSC output profile 'x' not found");
    EXPECT_EQ(sender.send_to_profile("Desk", "/x", {}).error(), "OSC output profile 'Desk' not found");

    ASSERT_TRUE(sender.send_to_profile("desk", "/to/desk", {cue::OscArgument::of_int(3)}).has_value());
    const auto d = desk.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(decode_packet(d->bytes).value(), OscPacket(OscMessage{"/to/desk", {OscType::of_int(3)}}));
    ASSERT_TRUE(sender.send_to_profile(" default", "/spaced", {}).has_value());
    EXPECT_TRUE(desk.receive().has_value());
    // Profile sends leave the default sender's counters alone.
    EXPECT_EQ(sender.status().packets_sent, 0u);
}

// A list takes effect whole or not at all. After each refusal the map must hold just "keep", and
// the send at the end shows that its destination still works too. An empty list is valid and
// clears the map.
TEST(OscProfiles, AFailingListKeepsThePreviousMap) {
    UdpReceiver desk;
    OscSender sender(OscOutputConfig{"127.0.0.1", 9000, false});
    ASSERT_TRUE(sender.reconfigure_profiles({{"keep", "Keep", "127.0.0.1", desk.port()}}).has_value());

    struct Case {
        std::vector<cue::OscTargetProfile> profiles;
        std::string error;
    };
    // The row with a blank host and port 0 reports the host, so the host is looked at before the
    // port. In the last row the first profile is good and the second does not resolve, and still
    // "ok" must not get into the map.
    const Case cases[] = {
        {{{"a", "A", "127.0.0.1", 1}, {"a", "B", "127.0.0.1", 2}}, "OSC targets need nonempty names and unique IDs"},
        {{{"a", "   ", "127.0.0.1", 1}}, "OSC targets need nonempty names and unique IDs"},
        {{{"default", "D", "127.0.0.1", 1}},
         "OSC output profile id 'default' is reserved for the legacy/default sender"},
        {{{"  ", "D", "127.0.0.1", 1}}, "OSC output profile id cannot be empty"},
        {{{"p", "", "  ", 0}}, "OSC output profile 'p' host cannot be empty"},
        {{{"p", "P", "127.0.0.1", 0}}, "OSC output profile 'p' port cannot be 0"},
        {{{"ok", "Ok", "127.0.0.1", 1}, {"p", "P", "nohost.invalid", 1}}, "Cannot resolve OSC host 'nohost.invalid': "},
    };
    for (const auto& c : cases) {
        const auto result = sender.reconfigure_profiles(c.profiles);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        EXPECT_EQ(OscSenderTestView::profile_ids(sender), std::vector<std::string>{"keep"});
    }
    // The default sender is disabled throughout this test, and that does not stop a named profile.
    ASSERT_TRUE(sender.send_to_profile("keep", "/kept", {}).has_value());
    EXPECT_TRUE(desk.receive().has_value());

    ASSERT_TRUE(sender.reconfigure_profiles({}).has_value());
    EXPECT_TRUE(OscSenderTestView::profile_ids(sender).empty());
    EXPECT_EQ(sender.send_to_profile("keep", "/x", {}).error(), "OSC output profile 'keep' not found");
}

// If the socket of a named profile cannot be opened, the whole list is refused, whereas the
// default sender in the same position reports success and logs a warning. The error gives the
// profile's name 'Desk', not its id 'p'.
TEST(OscProfiles, AProfileThatCannotBindFailsTheList) {
    OscSender sender(OscOutputConfig{"127.0.0.1", 9000, false});
    // Declared outside the block so that the checks run after the descriptor limit is lifted.
    Result<void> result;
    {
        NoFreeDescriptors limit;
        result = sender.reconfigure_profiles({{"p", "Desk", "127.0.0.1", 9000}});
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Cannot open OSC socket for 'Desk'");
}

// With two faults at once the host is named before the port. Blank space matters only when there
// is nothing else: " \t" is refused, " h " passes, and JSON keeps the space of " h" both ways.
TEST(OscSenderMachinery, SettingsAreCheckedInOrder) {
    EXPECT_EQ(check_sender_settings(" \t", 0).error(), "Host cannot be empty");
    EXPECT_EQ(check_sender_settings("h", 0).error(), "Port cannot be 0");
    EXPECT_TRUE(check_sender_settings(" h ", 1).has_value());
    EXPECT_EQ(json::to_value(OscOutputConfig{" h", 7, true}),
              json::parse(R"({"host":" h","port":7,"enabled":true})").value());
    EXPECT_EQ(json::from_value<OscOutputConfig>(json::to_value(OscOutputConfig{" h", 7, true})).value(),
              (OscOutputConfig{" h", 7, true}));
}

}  // namespace
}  // namespace tiberlin::outputs::osc
