#include "audio/player.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filedec/decoder.hpp"

namespace tiberlin::audio {

namespace {

constexpr std::size_t kDecoderReadBufferBytes = 8192;

class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int fd) : fd_(fd) {}
    ~ScopedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::chrono::nanoseconds> get_audio_duration(const std::filesystem::path& path) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kDecoderReadBufferBytes;
    options.byte_len = static_cast<std::uint64_t>(info.st_size);
    auto decoder = platform::filedec::open_audio_file_decoder(file.get(), options);
    if (!decoder) return std::nullopt;
    return (*decoder)->total_duration();
}

}  // namespace tiberlin::audio
