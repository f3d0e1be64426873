// The PulseAudio probe: RtAudio waits half a minute on a server that
// accepts connections and never replies, so the devices of PulseAudio are
// listed only once its server has answered within a deadline. A missing
// server and a silent one both say no (and no PulseAudio device is listed).

#include "platform/devio/pulse_probe.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/devio/devio.hpp"

namespace tiberlin::platform::devio {
namespace {

using namespace std::chrono_literals;

// Names the PulseAudio server for this process while it lives.
class PulseServerInEnvironment {
public:
    explicit PulseServerInEnvironment(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~PulseServerInEnvironment() {
        if (old_) {
            ::setenv("PULSE_SERVER", old_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }
    PulseServerInEnvironment(const PulseServerInEnvironment&) = delete;
    PulseServerInEnvironment& operator=(const PulseServerInEnvironment&) = delete;

private:
    std::optional<std::string> old_;
};

// A socket that takes connections into its backlog and never says a word.
class SilentServer {
public:
    SilentServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-pulse-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
        path_ = dir_ / "native";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return listening_; }
    std::string address() const { return "unix:" + path_.string(); }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool listening_ = false;
};

bool lists_pulse_devices() {
    auto devices = system_host()->devices();
    if (!devices) return false;
    for (auto& device : *devices)
        if (device->id().starts_with("pulse:")) return true;
    return false;
}

TEST(PulseProbe, NoServerAndASilentServerBothSayNo) {
    {
        PulseServerInEnvironment nowhere("unix:" +
                                         (std::filesystem::temp_directory_path() / "tiberlin-no-pulse-here").string());
        EXPECT_FALSE(pulse_server_answers(200ms));
        EXPECT_FALSE(lists_pulse_devices());
    }
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    PulseServerInEnvironment environment(silent.address());
    EXPECT_FALSE(pulse_server_answers(200ms));
    EXPECT_FALSE(lists_pulse_devices());
}

}  // namespace
}  // namespace tiberlin::platform::devio
