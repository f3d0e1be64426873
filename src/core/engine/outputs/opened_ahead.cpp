// Files opened ahead of a preview, seek or scrub, with the engine lock let
// go (opened_ahead.hpp).

#include "core/engine/outputs/opened_ahead.hpp"

#include <filesystem>
#include <fstream>
#include <utility>

#include "audio/file_stream.hpp"
#include "media/probe.hpp"

namespace tiberlin::core {

namespace {

thread_local const OpenedAhead* opened_on_thread = nullptr;

// The stream, or why it could not be opened: the start made for it then
// says so without trying the file again.
void open_stream(audio::PreparedStreamKey key, audio::PreparedStreams& streams) {
    auto started = audio::file_stream::start(key.path, key.start_ms, key.looping, key.rate);
    if (started) {
        streams.put(std::move(key), std::move(*started));
    } else {
        streams.put_failure(std::move(key), std::move(started.error()));
    }
}

// Looks at the track's file as its start would, and opens it where the
// track joins its cue; a file its start would refuse is not opened.
TrackLook open_track(const TrackStart& start, audio::PreparedStreams& streams) {
    const cue::ActorVoiceTrack& track = start.track;
    TrackLook look{start, util::FileProbe::missing, std::nullopt};
    if (!track.file_path.empty()) look.probe = util::probe_regular_file(track.file_path);
    if (look.probe == util::FileProbe::readable) look.duration_ms = media::probe_media_duration_ms(track.file_path);
    if (is_absent(look.probe)) return look;
    open_stream(track_stream_key(start, look.duration_ms), streams);
    return look;
}

}  // namespace

bool opens_for_reading(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file.is_open();
}

bool file_metadata_readable(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

OpenedAhead OpenedAhead::open(const FilesAhead& files) {
    OpenedAhead opened;
    for (const audio::PreparedStreamKey& key : files.streams) open_stream(key, opened.streams_);
    for (const TrackStart& start : files.tracks) opened.track_looks_.push_back(open_track(start, opened.streams_));
    return opened;
}

OpenedAheadScope::OpenedAheadScope(OpenedAhead& opened) : streams_(opened.streams()), outer_(opened_on_thread) {
    opened_on_thread = &opened;
}

OpenedAheadScope::~OpenedAheadScope() { opened_on_thread = outer_; }

const TrackLook* track_looked_ahead(const TrackStart& start) {
    if (!opened_on_thread) return nullptr;
    for (const TrackLook& look : opened_on_thread->track_looks())
        if (look.start == start) return &look;
    return nullptr;
}

}  // namespace tiberlin::core
