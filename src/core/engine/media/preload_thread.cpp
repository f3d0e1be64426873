// The preload thread's work: open the file, open an audio file decoder over
// a duplicate of the handle, hand the first handle back. The decoder reads
// with pread, so the shared file offset of the handle given back stays at
// the start of the file.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/engine/engine_log.hpp"
#include "core/engine/media/preload.hpp"
#include "platform/filedec/decoder.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

namespace {

// The audio file decoder reads this much of the file at a time.
constexpr std::size_t kProbeBufferBytes = 8192;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

AudioPreloadResult open_and_probe_audio_file(const std::string& path) {
    if (!util::path_from_text(path)) return fail(std::string(util::kPathContainsNul));
    // O_NONBLOCK: a FIFO put in the file's place must not hold this thread;
    // it is then refused as not a regular file.
    audio::AudioFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.is_open()) return fail(fmt::format("Failed to open audio file '{}': {}", path, errno_text(errno)));
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(fmt::format("Failed to open audio file '{}': not a regular file", path));

    audio::AudioFileHandle probe(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
    if (!probe.is_open())
        return fail(fmt::format("Failed to clone file for validation '{}': {}", path, errno_text(errno)));

    {
        // The decoder goes before the duplicate it reads closes.
        platform::filedec::DecoderOptions options;
        options.read_buffer_bytes = kProbeBufferBytes;
        auto decoder = platform::filedec::open_audio_file_decoder(probe.fd(), options);
        if (!decoder) return fail(fmt::format("Failed to decode audio file '{}': {}", path, decoder.error()));
    }
    return file;
}

void spawn_audio_preload(std::string path, util::Sender<AudioPreloadResult> result, const PreloadThreadStart& start) {
    // The job holds a sender of its own; `result` stays here to report a
    // start that fails.
    auto job = [job_path = path, job_result = result] {
        AudioPreloadResult outcome = fail(fmt::format("Failed to open audio file '{}': unknown error", job_path));
        try {
            outcome = open_and_probe_audio_file(job_path);
        } catch (const std::exception& error) {
            outcome = fail(fmt::format("Failed to open audio file '{}': {}", job_path, error.what()));
        }
        (void)job_result.send(std::move(outcome));  // a receiver that is gone drops it
    };
    try {
        start(std::move(job));
    } catch (const std::exception& error) {
        const std::string text = fmt::format("Failed to start audio preload thread for '{}': {}", path, error.what());
        engine_log()->error("{}", text);
        (void)result.send(fail(text));
    }
}

}  // namespace tiberlin::core
