#pragma once
// The armed audio cue's file, opened and probed ahead of GO on a short-lived
// thread of its own, so that GO finds it ready in the audio backend. The
// thread owns its path and the sending end of its channel and never touches
// the engine; the periodic tick takes the one result it sends.

#include <functional>
#include <string>

#include "audio/file_handle.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// The open file, or why it could not be opened or recognised.
using AudioPreloadResult = Result<audio::AudioFileHandle>;

// The engine's end of one preload thread.
struct PendingAudioPreload {
    util::Receiver<AudioPreloadResult> result;
    std::string path;
};

// Opens the file, opens an audio file decoder over a duplicate of its
// handle (what GO would decode must decode), and gives back the first handle
// still open. Runs on the preload thread; blocking file I/O.
AudioPreloadResult open_and_probe_audio_file(const std::string& path);

// Runs `job` on a new thread (the engine's: one its media job registry
// owns) or throws std::system_error.
using PreloadThreadStart = std::function<void(std::function<void()> job)>;
// Starts the preload of `path` on a thread `start` makes, which sends its
// one result on `result`. A thread that cannot start is the job's failure:
// it is logged and sent as the result.
void spawn_audio_preload(std::string path, util::Sender<AudioPreloadResult> result, const PreloadThreadStart& start);

}  // namespace tiberlin::core
