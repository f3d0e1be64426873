// The preload thread's work: open the file, probe a duplicate of the handle,
// hand the first handle back. The probe reads with pread so that the shared
// file offset of the handle given back stays at the start of the file.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/engine/engine_log.hpp"
#include "core/engine/media/preload.hpp"

namespace tiberlin::core {

namespace {

constexpr std::size_t kProbeBufferBytes = 8192;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool starts_with(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// The container or stream formats the audio file player decodes, recognised
// by their first bytes; the decoder's complaint when none matches.
Result<void> recognise_audio_format(std::string_view head) {
    if (head.empty()) return fail("end of stream: the file is empty");
    const bool riff = starts_with(head, "RIFF") || starts_with(head, "RIFX") || starts_with(head, "RF64") ||
                      starts_with(head, "BW64");
    if (riff && starts_with(head, "WAVE", 8)) return {};
    if (starts_with(head, "FORM") && (starts_with(head, "AIFF", 8) || starts_with(head, "AIFC", 8))) return {};
    if (starts_with(head, "fLaC") || starts_with(head, "OggS") || starts_with(head, "caff")) return {};
    if (starts_with(head, "ID3")) return {};
    if (starts_with(head, "ftyp", 4)) return {};
    if (head.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(head[0]);
        const auto b1 = static_cast<unsigned char>(head[1]);
        // An MPEG audio or ADTS frame header: eleven sync bits and a layer.
        if (b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return {};
        if (b0 == 0xFF && (b1 & 0xF6) == 0xF0) return {};
    }
    return fail("unsupported format: no audio stream recognised");
}

// Up to one buffer from the start of the file, without moving its offset.
Result<std::string> read_head(int fd) {
    std::array<char, kProbeBufferBytes> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return std::string(buffer.data(), filled);
}

void start_detached(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace

AudioPreloadResult open_and_probe_audio_file(const std::string& path) {
    audio::AudioFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return fail(fmt::format("Failed to open audio file '{}': {}", path, errno_text(errno)));

    audio::AudioFileHandle probe(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
    if (!probe.is_open())
        return fail(fmt::format("Failed to clone file for validation '{}': {}", path, errno_text(errno)));

    Result<std::string> head = read_head(probe.fd());
    Result<void> recognised = head ? recognise_audio_format(*head) : Result<void>(fail(head.error()));
    if (!recognised) return fail(fmt::format("Failed to decode audio file '{}': {}", path, recognised.error()));
    return file;
}

void spawn_audio_preload(std::string path, util::Sender<AudioPreloadResult> result) {
    spawn_audio_preload(std::move(path), std::move(result), PreloadThreadStart(&start_detached));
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
