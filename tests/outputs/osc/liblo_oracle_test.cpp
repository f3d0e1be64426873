// The OSC codec against an implementation no one here wrote: liblo's
// `oscsend` sends to a socket of ours and we decode; we send to `oscdump` and
// compare the text it prints. liblo does not know the colour and array types,
// so those are covered by the codec's own tests only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "outputs/ma3/sender.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "outputs/resolume/sender.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::osc {
namespace {

using test::UdpReceiver;

// std::system goes through the shell, which is what makes the builtin `command -v` usable; it
// exits with 0 only when the name resolves. The name is pasted in unquoted, so pass plain
// literals.
bool have_tool(const char* name) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// GTEST_SKIP returns from the enclosing function, so this has to be expanded directly in a TEST
// body; inside a helper it would leave only the helper and the test would run on.
#define REQUIRE_LIBLO_TOOL(name)                                                                       \
    if (!have_tool(name))                                                                              \
    GTEST_SKIP() << name                                                                               \
                 << " (Debian package liblo-tools, listed in scripts/install-deps) is not installed; " \
                    "skipping the liblo comparison"

// A child process whose standard output is read line by line, with a hang
// guard on every read. Killed when the test ends.
class Child {
public:
    // Takes argv by value because execvp wants mutable char pointers, which point into these
    // strings until the exec replaces the process. If the pipe cannot be made, pid_ and fd_ stay
    // -1: the destructor then does nothing and read_line times out, since poll ignores a negative
    // descriptor.
    explicit Child(std::vector<std::string> argv) {
        int out[2];
        // Close-on-exec drops both pipe ends in the child at exec. The copy that dup2 puts on
        // standard output does not inherit the flag, so that one stays open.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // The tool's error output is discarded so that it does not mix with the test log.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            // execvp finds the end of the argument list by this null pointer.
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has just closed its copy of the write end; if it kept it, read() would never
        // report end of file after the child exits.
        fd_ = out[0];
    }
    ~Child() {
        // The test for a positive id matters: kill with -1 would signal every process this user
        // may signal. Waiting after the signal reaps the child, so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // Returns one line without its newline, or nullopt on timeout, end of file or a read error. A
    // partial line stays in buffer_ for the next call. The deadline is fixed once, so output
    // arriving in small pieces cannot stretch the wait.
    std::optional<std::string> read_line(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Looks in the buffer before polling, because one read may bring several lines, as
            // when a bundle prints one line per message.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Must come before poll, which treats a negative timeout as waiting forever. The cast
            // drops fractions, so less than one millisecond left counts as expired.
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    // Bytes read from the child but not yet returned as lines.
    std::string buffer_;
};

// The text after the first space: oscdump starts each line with a time tag,
// the arrival time for a plain message.
std::string without_time(const std::string& line) {
    // For example "e8fe6f80.80000000 /a i 1" becomes "/a i 1"; a line without a space comes back
    // whole.
    const auto space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

std::uint16_t free_udp_port() {
    UdpReceiver probe;
    return probe.port();  // closed again on return; oscdump binds it next
}

// Sends ready-made bytes as one datagram to the loopback address, so that packets built directly
// with the codec can reach oscdump. The result of sendto is dropped: a datagram that was not sent
// shows up as a missing line in the caller.
void send_raw(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// oscdump listening on a free port, once it has shown that it receives.
class OscDump {
public:
    // The -L option makes oscdump flush line by line even though its output is a pipe; otherwise
    // lines could sit in its buffer until the read times out.
    OscDump() : port_(free_udp_port()), child_({"oscdump", "-L", std::to_string(port_)}) {
        // A datagram sent before oscdump has bound its port is lost, so the probe is repeated
        // until one is printed. With 100 attempts of up to 100 ms each, the reads wait for about
        // 10 seconds at most.
        for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
            (void)send_osc_message("127.0.0.1", port_, "/ready", {});
            if (auto line = child_.read_line(std::chrono::milliseconds(100)))
                ready_ = line->find("/ready") != std::string::npos;
        }
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

    // The next line that is not a readiness probe.
    std::optional<std::string> next_line() {
        for (;;) {
            auto line = child_.read_line(std::chrono::seconds(5));
            // Several probes may have been queued before the first was seen, and their lines
            // arrive late. Any line containing "/ready" is skipped, so no message under test may
            // contain that text. A timeout is passed on as nullopt.
            if (!line || line->find("/ready") == std::string::npos) return line;
        }
    }

private:
    // Must stay declared before child_: members are initialised in declaration order, and the
    // child's command line uses the port.
    std::uint16_t port_;
    Child child_;
    bool ready_ = false;
};

TEST(OscLibloOracle, OscsendMessagesDecodeToTheirArguments) {
    REQUIRE_LIBLO_TOOL("oscsend");
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const std::string command = "oscsend 127.0.0.1 " + std::to_string(receiver.port()) +
                                " /lumatrel/test ihfdscmTFNI 7 -9000000000 1.5 2.25 'hello world' x 00903c64";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // std::system returned only after oscsend had exited, and the receiver was open before that,
    // so the datagram can wait in its socket buffer.
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    const auto packet = decode_packet(datagram->bytes);
    ASSERT_TRUE(packet.has_value()) << packet.error();
    const OscMessage expected{
        "/lumatrel/test",
        {OscType::of_int(7), OscType::of_long(-9'000'000'000), OscType::of_float(1.5f), OscType::of_double(2.25),
         OscType::of_string("hello world"), OscType(OscChar{U'x'}), OscType(OscMidiMessage{0x00, 0x90, 0x3c, 0x64}),
         OscType::of_bool(true), OscType::of_bool(false), OscType(OscNil{}), OscType(OscInfinitum{})}};
    EXPECT_EQ(*packet, OscPacket(expected));
    // Encoding the decoded packet again must give liblo's own bytes, which compares padding and
    // tag order as well as values.
    EXPECT_EQ(encode_packet(*packet).value(), datagram->bytes);

    const std::string bare = "oscsend 127.0.0.1 " + std::to_string(receiver.port()) + " /go";
    ASSERT_EQ(std::system(bare.c_str()), 0);
    const auto go = receiver.receive();
    ASSERT_TRUE(go.has_value());
    EXPECT_EQ(decode_packet(go->bytes).value(), OscPacket(OscMessage{"/go", {}}));
}

TEST(OscLibloOracle, OscdumpReadsWhatWeSend) {
    REQUIRE_LIBLO_TOOL("oscdump");
    OscDump dump;
    ASSERT_TRUE(dump.ready()) << "oscdump never showed a probe message";

    // The cue send path.
    ASSERT_TRUE(send_osc_message("127.0.0.1", dump.port(), "/lumatrel/cue",
                                 {cue::OscArgument::of_int(7), cue::OscArgument::of_float(0.5f),
                                  cue::OscArgument::of_string("go on"), cue::OscArgument::of_bool(true),
                                  cue::OscArgument::of_bool(false)})
                    .has_value());
    auto line = dump.next_line();
    ASSERT_TRUE(line.has_value());
    // A plain message carries no time tag of its own, so oscdump prints the arrival time, which
    // cannot be predicted and is cut off before comparing.
    EXPECT_EQ(without_time(*line), R"(/lumatrel/cue ifsTF 7 0.500000 "go on" #T #F)");

    // Every type liblo knows, through the codec.
    const OscMessage all{"/all",
                         {OscType::of_int(-1), OscType::of_long(1LL << 40), OscType::of_float(1.5f),
                          OscType::of_double(-2.25), OscType::of_string("four"), OscType(OscBlob{{1, 2, 3}}),
                          OscType(OscTime{5, 6}), OscType(OscChar{U'q'}), OscType(OscMidiMessage{0, 0x90, 0x3c, 0x64}),
                          OscType::of_bool(true), OscType::of_bool(false), OscType(OscNil{}), OscType(OscInfinitum{})}};
    send_raw(dump.port(), encode_packet(all).value());
    line = dump.next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(without_time(*line), R"(/all ihfdsbtcmTFNI -1 1099511627776 1.500000 -2.250000 "four" [3b 0x1 0x2 0x3] )"
                                   R"(00000005.00000006 'q' MIDI [0x00 0x90 0x3c 0x64] #T #F Nil Infinitum)");

    // A bundle inside a bundle: each message under its own bundle's time tag.
    const OscBundle inner{OscTime{10, 0x80000000u}, {OscMessage{"/b", {OscType::of_string("hi")}}}};
    // 1,700,000,000 Unix seconds plus the 2,208,988,800 between 1900 and 1970 give 3,908,988,800,
    // or e8fe6f80 in hex; the remaining 500 ms are half of 2^32, or 80000000.
    const OscBundle outer{osc_time_from_unix_ms(1'700'000'000'500), {OscMessage{"/a", {OscType::of_int(1)}}, inner}};
    send_raw(dump.port(), encode_packet(outer).value());
    line = dump.next_line();
    ASSERT_TRUE(line.has_value());
    // The bundle sets the time tag here, so the whole line is predictable and is compared with its
    // time.
    EXPECT_EQ(*line, "e8fe6f80.80000000 /a i 1");
    line = dump.next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"(0000000a.80000000 /b s "hi")");
}

TEST(OscLibloOracle, OscdumpReadsTheShowFeed) {
    REQUIRE_LIBLO_TOOL("oscdump");
    OscDump dump;
    ASSERT_TRUE(dump.ready()) << "oscdump never showed a probe message";
    OscSender sender(OscOutputConfig{"127.0.0.1", dump.port(), true});
    showfeed::ShowFeedSnapshot empty;
    empty.timestamp_ms = 1'700'000'000'500;
    sender.on_snapshot(empty);
    // Messages must arrive in this order, all under the snapshot's own time. Only these four lines
    // are read; whatever might follow them is not checked.
    for (const char* expected : {"e8fe6f80.80000000 /lumatrel/master/locked F #F",
                                 "e8fe6f80.80000000 /lumatrel/summary/running i 0",
                                 "e8fe6f80.80000000 /lumatrel/summary/paused i 0",
                                 "e8fe6f80.80000000 /lumatrel/summary/fading i 0"}) {
        const auto line = dump.next_line();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, expected);
    }
}

// The console adapters' state bundles as liblo reads them.
TEST(ConsoleLibloOracle, OscdumpReadsTheAdapterBundles) {
    REQUIRE_LIBLO_TOOL("oscdump");
    showfeed::ShowFeedSnapshot empty;
    empty.timestamp_ms = 1'700'000'000'500;
    const std::string tag = "e8fe6f80.80000000 ";
    {
        // The scope ends this oscdump before the second half starts its own, so lines from one
        // adapter cannot be read as the other's.
        OscDump dump;
        ASSERT_TRUE(dump.ready()) << "oscdump never showed a probe message";
        resolume::ResolumeConfig config;
        config.port = dump.port();
        config.enabled = true;
        resolume::ResolumeSender sender(config);
        sender.on_snapshot(empty);
        // One packet for the nine lines below: the messages travel together in a single bundle,
        // which is why they share one time tag. The count is already up when on_snapshot returns.
        EXPECT_EQ(sender.status().packets_sent, 1u);
        for (const char* expected : {R"(/lumatrel/resolume/current/title s "")", R"(/lumatrel/resolume/current/id s "")",
                                     R"(/lumatrel/resolume/current/status s "idle")",
                                     "/lumatrel/resolume/current/intensity f 0.000000",
                                     R"(/lumatrel/resolume/current/category s "")",
                                     R"(/lumatrel/resolume/semantic/tags s "")",
                                     "/lumatrel/resolume/semantic/transition F #F",
                                     "/lumatrel/resolume/semantic/critical F #F",
                                     "/lumatrel/resolume/intensity/master f 0.000000"}) {
            const auto line = dump.next_line();
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(*line, tag + expected);
        }
    }
    OscDump dump;
    ASSERT_TRUE(dump.ready()) << "oscdump never showed a probe message";
    ma3::Ma3Config config;
    config.port = dump.port();
    config.enabled = true;
    ma3::Ma3Sender sender(config);
    sender.on_snapshot(empty);
    // Even a snapshot with nothing but a timestamp yields the full set of addresses, with "idle",
    // empty strings, zeros and false as values.
    for (const char* expected :
         {"/lumatrel/show/locked F #F", "/lumatrel/show/running_count i 0", R"(/lumatrel/cue/current/title s "")",
          R"(/lumatrel/cue/current/id s "")", R"(/lumatrel/cue/current/status s "idle")",
          "/lumatrel/cue/current/intensity f 0.000000", R"(/lumatrel/cue/current/category s "")",
          R"(/lumatrel/semantic/tag s "")", "/lumatrel/semantic/transition F #F", "/lumatrel/semantic/critical F #F",
          "/lumatrel/intensity/master f 0.000000"}) {
        const auto line = dump.next_line();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, tag + expected);
    }
    const auto status = sender.status();
    EXPECT_EQ(status.packets_sent, 1u);
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.last_transport_event, std::nullopt);
}

}  // namespace
}  // namespace tiberlin::outputs::osc
