#pragma once
// The armed audio cue's file, opened and probed ahead of GO on a short-lived
// thread of its own, so that GO finds it ready in the audio backend; and the
// streams its GO would start (its own and its show-mode voice tracks', each
// when the device it plays on is open), prepared there too. For an armed
// image or video cue the thread looks at its file instead, and starts the
// video's sound as its GO would; and the same for each cue the armed cue's
// GO starts at once. The thread owns
// what it was asked and the sending end of its channel and never touches
// the engine; the periodic tick takes the one result it sends.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/file_handle.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// What one preload thread is asked for.
struct AudioPreloadJob {
    std::string path;
    // What GO would start, as far as it is known: those streams are
    // prepared too.
    ArmedStart start;
    // The cues the same GO starts at once, whose streams are prepared
    // likewise (none for the file alone).
    std::vector<ArmedMember> members;
};

struct AudioPreloaded {
    audio::AudioFileHandle file;
    ArmedStart start;  // as asked
    // None when none was asked for, or the stream could not be made (GO
    // then opens the file itself and says why); likewise a track left out.
    std::optional<PreparedArmedStream> stream;
    std::vector<PreparedTrackStream> tracks;
    // For an image or video cue (its file is not opened for the backend).
    std::optional<PreparedVisual> visual;
    // One for each member asked for, in the order asked.
    std::vector<PreparedMember> members;
};

// What the thread found: none when no regular readable file is there (GO
// says so); else the open file, or why it could not be opened or
// recognised.
using AudioPreloadResult = Result<std::optional<AudioPreloaded>>;

// The engine's end of one preload thread.
struct PendingAudioPreload {
    util::Receiver<AudioPreloadResult> result;
    std::string path;
    ArmedStart start;
    std::vector<ArmedMember> members;
    // Asked for the cues timecode fires next (members only), not for the
    // armed cue.
    bool for_timecode = false;
};

// Opens the file, opens an audio file decoder over a duplicate of its
// handle (what GO would decode must decode), and gives back the first handle
// still open. Blocking file I/O.
Result<audio::AudioFileHandle> open_and_probe_audio_file(const std::string& path);

// The preload thread's whole work: the file looked at, opened and probed,
// and the streams asked for started; for an image or video cue, its file
// looked at and the video's sound started. Blocking file I/O.
AudioPreloadResult preload_audio_file(const AudioPreloadJob& job);

// Why a preload's thread could not start, told to the preload.
using PreloadNotStarted = std::function<void(const std::exception& failure)>;
// Runs `job` on a new thread (the engine's: one its media job registry
// owns), now or later: a start that fails throws std::system_error, or, when
// it comes later, calls `not_started` with why.
using PreloadThreadStart = std::function<void(std::function<void()> job, PreloadNotStarted not_started)>;
// Starts the preload on a thread `start` makes, which sends its one result
// on `result`. A thread that cannot start is the job's failure: it is
// logged and sent as the result.
void spawn_audio_preload(AudioPreloadJob job, util::Sender<AudioPreloadResult> result, const PreloadThreadStart& start);

}  // namespace tiberlin::core
