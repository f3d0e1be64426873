// The preload thread's work: look at the file, open it, open an audio file
// decoder over a duplicate of the handle, hand the first handle back, and
// start the streams GO would start that it was asked for, those of the cues
// the same GO starts at once too. The decoder reads
// with pread, so the shared file offset of the handle given back stays at
// the start of the file.

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include "core/engine/engine_log.hpp"
#include "core/engine/media/preload.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "media/probe.hpp"
#include "platform/filedec/decoder.hpp"
#include "util/file_read.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

namespace {

// The audio file decoder reads this much of the file at a time.
constexpr std::size_t kProbeBufferBytes = 8192;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<PreparedArmedStream> prepare_armed_stream(const audio::PreparedStreamKey& key,
                                                        const ArmedFileVersion& version) {
    auto started = audio::file_stream::start(key.path, key.start_ms, key.looping, key.rate);
    if (!started) return std::nullopt;
    return PreparedArmedStream{key, std::move(*started), version};
}

// The version is taken before the file is opened: a file put in its place
// between the two is then seen as changed by the watch, never the other way
// round.
std::optional<PreparedArmedStream> prepare_armed_stream(const audio::PreparedStreamKey& key) {
    const std::optional<ArmedFileVersion> version = armed_file_version(key.path);
    if (!version) return std::nullopt;
    return prepare_armed_stream(key, *version);
}

// Where the track's GO starts in its file follows from the file's duration,
// measured here as GO would measure it.
std::optional<PreparedTrackStream> prepare_track_stream(const TrackStart& start) {
    const std::string& path = start.track.file_path;
    const std::optional<ArmedFileVersion> version = armed_file_version(path);
    if (!version) return std::nullopt;
    const std::optional<std::uint64_t> duration = media::probe_media_duration_ms(path);
    auto stream = prepare_armed_stream(track_stream_key(start, duration), *version);
    if (!stream) return std::nullopt;
    return PreparedTrackStream{start, duration, std::move(*stream)};
}

// The verdict GO's looks at an image or video file need: a regular file is
// there (anything else leaves GO to look itself); and a video's sound
// started as start_streaming_video_audio would start it, when the file
// passes the checks GO's sound start makes. The version is taken first, as
// for a stream.
std::optional<PreparedVisual> prepare_visual(const std::string& path, const ArmedStart& start) {
    const std::optional<ArmedFileVersion> version = armed_file_version(path);
    if (!version) return std::nullopt;
    PreparedVisual visual{*version, std::nullopt};
    if (const std::optional<VideoSoundKey>& key = start.video_sound;
        key && util::probe_regular_file(key->path) == util::FileProbe::readable && opens_for_reading(key->path)) {
        visual.sound = start_video_sound(key->path, key->start_ms, key->looping, key->loop_start_ms, key->rate);
    }
    return visual;
}

AudioPreloadResult preload_visual_file(const AudioPreloadJob& job) {
    std::optional<PreparedVisual> visual = prepare_visual(job.path, job.start);
    if (!visual) return std::optional<AudioPreloaded>();
    return std::optional<AudioPreloaded>(
        AudioPreloaded{audio::AudioFileHandle(), job.start, std::nullopt, {}, std::move(visual), {}});
}

// A cue started with the armed one: its streams made as the armed cue's
// are, its image or video file looked at likewise; what cannot be made is
// left for its GO, which opens the file and says why.
PreparedMember prepare_member(const ArmedMember& member) {
    PreparedMember prepared{member, std::nullopt, {}, std::nullopt};
    const ArmedStart& start = member.start;
    if (start.visual_path) {
        prepared.visual = prepare_visual(*start.visual_path, start);
        return prepared;
    }
    if (start.stream && util::probe_regular_file(start.stream->path) == util::FileProbe::readable)
        prepared.stream = prepare_armed_stream(*start.stream);
    for (const TrackStart& track : start.tracks) {
        if (auto made = prepare_track_stream(track)) prepared.tracks.push_back(std::move(*made));
    }
    return prepared;
}

// The armed cue's own file and streams. A cue with no file of its own (a
// scene) has nothing here.
AudioPreloadResult preload_armed_file(const AudioPreloadJob& job) {
    if (job.path.empty()) return std::optional<AudioPreloaded>();
    if (job.start.visual_path) return preload_visual_file(job);
    // Nothing there to play is no failure of the preload: GO says so.
    if (util::probe_regular_file(job.path) != util::FileProbe::readable) return std::optional<AudioPreloaded>();
    auto file = open_and_probe_audio_file(job.path);
    if (!file) return fail(std::move(file.error()));
    AudioPreloaded preloaded{std::move(*file), job.start, std::nullopt, {}, std::nullopt, {}};
    if (job.start.stream) preloaded.stream = prepare_armed_stream(*job.start.stream);
    for (const TrackStart& track : job.start.tracks) {
        if (auto prepared = prepare_track_stream(track)) preloaded.tracks.push_back(std::move(*prepared));
    }
    return std::optional<AudioPreloaded>(std::move(preloaded));
}

}  // namespace

Result<audio::AudioFileHandle> open_and_probe_audio_file(const std::string& path) {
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

AudioPreloadResult preload_audio_file(const AudioPreloadJob& job) {
    AudioPreloadResult result = preload_armed_file(job);
    if (!result || job.members.empty()) return result;
    if (!*result) *result = AudioPreloaded{audio::AudioFileHandle(), job.start, std::nullopt, {}, std::nullopt, {}};
    for (const ArmedMember& member : job.members) (*result)->members.push_back(prepare_member(member));
    return result;
}

void spawn_audio_preload(AudioPreloadJob job, util::Sender<AudioPreloadResult> result,
                         const PreloadThreadStart& start) {
    const std::string path = job.path;
    // The job holds a sender of its own; `result` stays here to report a
    // start that fails.
    auto work = [job = std::move(job), job_result = result] {
        AudioPreloadResult outcome = fail(fmt::format("Failed to open audio file '{}': unknown error", job.path));
        try {
            outcome = preload_audio_file(job);
        } catch (const std::exception& error) {
            outcome = fail(fmt::format("Failed to open audio file '{}': {}", job.path, error.what()));
        }
        (void)job_result.send(std::move(outcome));  // a receiver that is gone drops it
    };
    auto not_started = [path, result](const std::exception& error) {
        const std::string text = fmt::format("Failed to start audio preload thread for '{}': {}", path, error.what());
        engine_log()->error("{}", text);
        (void)result.send(fail(text));
    };
    try {
        start(std::move(work), not_started);
    } catch (const std::exception& error) {
        not_started(error);
    }
}

}  // namespace tiberlin::core
