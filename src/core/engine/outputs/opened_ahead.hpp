#pragma once
// What a request opens with the engine lock let go before an operation that
// starts or moves sounds (a preview, a seek, a scrub): the file streams the
// operation would start, and for each voice track it would start, the look
// at the track's file, its measured duration and the stream from where the
// track joins its cue. Opening a file and decoding its first chunk take as
// long as the disk under them; under the lock that would stop the show.
//
// Under the lock again the operation runs inside an OpenedAheadScope: a
// start that matches what was made takes it, anything else (the show
// changed meanwhile) looks and opens as it always did.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/prepared_streams.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "util/file_read.hpp"

namespace tiberlin::core {

// A start of an actor voice track as the engine would make it: the track,
// where its cue is in its media as the track starts (a GO's start offset, a
// preview's start), and the rate of the track's route's device.
struct TrackStart {
    cue::ActorVoiceTrack track;
    std::uint64_t cue_position_ms = 0;
    std::uint32_t rate = 0;
    bool operator==(const TrackStart&) const = default;
};

// The stream the start opens: the track's file from where it joins its cue,
// which follows from the file's duration as the start measures it.
inline audio::PreparedStreamKey track_stream_key(const TrackStart& start, std::optional<std::uint64_t> duration_ms) {
    const cue::ActorVoiceTrack& track = start.track;
    const std::uint64_t join = track.start_position_ms(start.cue_position_ms, track.playable_length_ms(duration_ms));
    return {track.file_path, track.start_trim_ms + join, false, start.rate};
}

// What an operation would start from files, as the show stands now and as
// far as it is known without opening a device.
struct FilesAhead {
    std::vector<audio::PreparedStreamKey> streams;
    std::vector<TrackStart> tracks;
    bool empty() const { return streams.empty() && tracks.empty(); }
};

// Nothing there to play: no file, not a regular file, or a path with a NUL
// that would name another file.
inline bool is_absent(util::FileProbe probe) {
    return probe == util::FileProbe::missing || probe == util::FileProbe::invalid_path;
}

// Whether the file opens for reading, as the start of its sound finds it.
bool opens_for_reading(const std::string& path);
// Whether the path names something whose metadata reads, as a visual cue's
// start and the video Next find their file.
bool file_metadata_readable(const std::string& path);

// A voice track's file as its start would find it: the start's look at the
// file and the duration it would measure.
struct TrackLook {
    TrackStart start;
    util::FileProbe probe = util::FileProbe::missing;
    std::optional<std::uint64_t> duration_ms;
};

class OpenedAhead {
public:
    // Looks at and opens the files, on the calling thread; the engine lock
    // is not held.
    static OpenedAhead open(const FilesAhead& files);

    audio::PreparedStreams& streams() { return streams_; }
    const std::vector<TrackLook>& track_looks() const { return track_looks_; }

private:
    audio::PreparedStreams streams_;
    std::vector<TrackLook> track_looks_;
};

// While it lives, starts on this thread are offered what `opened` holds.
class OpenedAheadScope {
public:
    explicit OpenedAheadScope(OpenedAhead& opened);
    ~OpenedAheadScope();
    OpenedAheadScope(const OpenedAheadScope&) = delete;
    OpenedAheadScope& operator=(const OpenedAheadScope&) = delete;

private:
    audio::PreparedStreamsScope streams_;
    const OpenedAhead* outer_;
};

// The look made ahead for exactly this start of a voice track, when a scope
// on this thread holds one.
const TrackLook* track_looked_ahead(const TrackStart& start);

}  // namespace tiberlin::core
