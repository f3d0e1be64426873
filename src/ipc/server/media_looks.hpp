#pragma once
// What the media files an edit names showed before the engine lock (a file
// on a hung share blocks its look for minutes): the edit's readiness check
// takes the probes, and the waveform it asks for an audio file the file's
// version, through a core::FilesProbedScope around the engine calls. A file
// that changes between the look and the lock is taken as it was looked at,
// a request old at most.

#include <string>

#include "core/engine/media/files_probed.hpp"

namespace tiberlin::ipc::server {

struct MediaLooks {
    core::FilesProbed probed;
    core::FileVersions versions;

    // Looks at `path` once however often it is named. `audio`: the file may
    // be an audio cue's, whose waveform is asked for when it opens.
    void look_at(const std::string& path, bool audio);
};

}  // namespace tiberlin::ipc::server
