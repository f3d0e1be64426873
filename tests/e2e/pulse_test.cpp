// The engine on a real PulseAudio server, through the binary: the test
// starts a private `pulseaudio` (no daemon, no configuration, one null sink,
// a socket of its own; as root too) and points the engine at it with
// PULSE_SERVER. The server's device is listed with its API and chosen as the
// default, and an audio cue's tones are read back from the sink's monitor
// with `parec`. The server resamples and mixes, so level and pitch are
// checked loosely; which tone is on which channel is checked exactly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr const char* kSink = "tiberlin_e2e";

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Starts `args` with the environment changed by `env`, its standard output
// to `out` (-1: to `log`) and its standard error to `log`.
pid_t spawn(std::vector<std::string> args, const std::map<std::string, std::string>& env, int out,
            const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (log_fd >= 0) {
            ::dup2(out >= 0 ? out : log_fd, 1);
            ::dup2(log_fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to end, at most `limit`; its exit status, or none.
std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!reap_within(pid, 10s)) {
        ::kill(pid, SIGKILL);
        (void)reap_within(pid, 10s);
    }
}

// A PulseAudio server of this test's own: a null sink and a socket in a
// folder of its own, nothing from the machine's configuration. Ready once
// `pactl` gets its answer.
class PulseServer {
public:
    PulseServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-pulse-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::create_directories(dir_ / "state");
        env_ = {{"HOME", dir_.string()},
                {"XDG_RUNTIME_DIR", dir_.string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"PULSE_RUNTIME_PATH", (dir_ / "runtime").string()},
                {"PULSE_STATE_PATH", (dir_ / "state").string()},
                {"PULSE_SERVER", address()}};
        // -n: no default script (no hardware, no autoloading); the server
        // never exits on its own while the test runs.
        pid_ = spawn({"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                      "--log-target=stderr",
                      "--load=module-null-sink sink_name=" + std::string(kSink) + " rate=" + std::to_string(kRate) +
                          " channels=2",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
                     env_, -1, log_path());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            if (std::filesystem::exists(socket())) {
                const pid_t asked = spawn({"pactl", "info"}, env_, -1, dir_ / "pactl.log");
                if (reap_within(asked, 10s) == std::optional<int>(0)) {
                    ready_ = true;
                    return;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~PulseServer() {
        end_process(pid_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    std::string address() const { return "unix:" + socket().string(); }
    const std::map<std::string, std::string>& env() const { return env_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string log() const {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path socket() const { return dir_ / "native"; }
    std::filesystem::path log_path() const { return dir_ / "pulseaudio.log"; }

    std::filesystem::path dir_;
    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// `parec` on the sink's monitor: what the sink plays, as interleaved stereo
// f32 at the sink's rate.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const PulseServer& server) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = spawn({"parec", "--raw", "--device=" + std::string(kSink) + ".monitor", "--format=float32le",
                      "--rate=" + std::to_string(kRate), "--channels=2", "--latency-msec=20"},
                     server.env(), fds[1], server.dir() / "parec.log");
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~MonitorRecorder() {
        end_process(pid_);
        if (fd_ >= 0) ::close(fd_);
    }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Reads what has arrived, waiting at most `limit` for some; false once
    // the recorder has ended.
    bool read_for(std::chrono::milliseconds limit) {
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return true;
        char buffer[16384];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        bytes_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Stereo frames from the first one with sound (any sample above
    // `threshold`), as many as there are.
    std::vector<float> sound_from_onset(float threshold) const {
        const std::size_t count = bytes_.size() / sizeof(float) / 2 * 2;
        if (count == 0) return {};
        std::vector<float> samples(count);
        std::memcpy(samples.data(), bytes_.data(), count * sizeof(float));
        for (std::size_t i = 0; i < count; ++i) {
            if (std::fabs(samples[i]) > threshold)
                return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(i - i % 2), samples.end());
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string bytes_;
};

struct ChannelSound {
    double rms = 0;
    double hz = 0;
};

// One channel of interleaved stereo: its level and its pitch, from the
// median spacing of its rising zero crossings, so that a gap the server
// filled with silence while a starved machine let the stream run dry is not
// taken for a lower pitch.
ChannelSound measure(const std::vector<float>& stereo, std::size_t channel, std::size_t frames) {
    double energy = 0;
    std::vector<std::size_t> rising;
    for (std::size_t f = 0; f < frames; ++f) {
        const double s = stereo[2 * f + channel];
        energy += s * s;
        if (f > 0 && stereo[2 * (f - 1) + channel] < 0 && s >= 0) rising.push_back(f);
    }
    std::vector<std::size_t> spacing;
    for (std::size_t i = 1; i < rising.size(); ++i) spacing.push_back(rising[i] - rising[i - 1]);
    if (spacing.empty()) return {std::sqrt(energy / static_cast<double>(frames)), 0.0};
    std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2),
                     spacing.end());
    return {std::sqrt(energy / static_cast<double>(frames)),
            static_cast<double>(kRate) / static_cast<double>(spacing[spacing.size() / 2])};
}

std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found && found->as_string() ? *found->as_string() : std::string("<none>");
}

TEST(PulseAudio, AnAudioCuePlaysItsTonesOnTheirChannelsToThePulseAudioSink) {
    if (!on_path("pulseaudio") || !on_path("parec") || !on_path("pactl"))
        GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed (scripts/install-deps installs them)";
    PulseServer server;
    if (!server.ready()) GTEST_SKIP() << "the PulseAudio server could not start here:\n" << server.log();

    // A tone on each channel, the left one louder and higher.
    constexpr double kLeftHz = 1000.0;
    constexpr double kRightHz = 500.0;
    tiberlin::testing::MediaFixtures media("e2e-pulse-audio");
    std::vector<float> tones(2 * kRate * 6);
    for (std::size_t f = 0; f < tones.size() / 2; ++f) {
        const double t = static_cast<double>(f) / kRate;
        tones[2 * f] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * kLeftHz * t));
        tones[2 * f + 1] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * kRightHz * t));
    }
    const auto wav = media.wav_float("tones.wav", kRate, 2, tones);

    EngineProcess::Options options;
    options.env["PULSE_SERVER"] = server.address();
    // No JACK server of the machine's may take the default.
    options.env["JACK_DEFAULT_SERVER"] = "tiberlin-e2e-none-" + std::to_string(::getpid());
    EngineProcess engine(options);

    // The server's device is listed with its API and is the default.
    const json::Value listed = result_of(engine.request(1, "audio.list_output_devices"));
    const std::string device = text_of(listed, "default_device_name");
    EXPECT_TRUE(device.starts_with("PulseAudio: ")) << json::dump(listed);
    const json::Value info = result_of(engine.request(2, "audio.get_output_info"));
    EXPECT_EQ(text_of(info, "device_name"), device) << json::dump(info);

    MonitorRecorder monitor(server);
    const json::Value created = result_of(engine.request(
        3, "cue.create",
        R"({"cue_type":"audio","name":"Tones","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
    ASSERT_NE(created.find("id"), nullptr) << json::dump(created);
    ASSERT_EQ(engine.request(4, "engine.go"), reply(4, "null")) << engine.stderr_text();

    // Half a second of sound from its onset on the sink.
    constexpr std::size_t kHeard = kRate / 2;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<float> heard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!monitor.read_for(100ms)) break;
        heard = monitor.sound_from_onset(0.05f);
        if (heard.size() >= 2 * kHeard) break;
    }
    ASSERT_GE(heard.size(), 2 * kHeard) << "heard " << heard.size() / 2 << " frames of sound\n"
                                        << engine.stderr_text() << "\nserver:\n"
                                        << server.log();
    // Past the fade of the onset.
    heard.erase(heard.begin(), heard.begin() + 2 * (kRate / 20));
    const ChannelSound left = measure(heard, 0, kHeard - kRate / 20);
    const ChannelSound right = measure(heard, 1, kHeard - kRate / 20);
    EXPECT_GT(left.rms, 0.05) << "the left tone is there, at a level";
    EXPECT_GT(right.rms, 0.025) << "the right tone is there, at a level";
    EXPECT_NEAR(left.rms / right.rms, 2.0, 0.5) << "each channel at its own level: not swapped, not mixed";
    EXPECT_NEAR(left.hz, kLeftHz, 20.0) << "at the file's pitch";
    EXPECT_NEAR(right.hz, kRightHz, 20.0) << "at the file's pitch";
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
