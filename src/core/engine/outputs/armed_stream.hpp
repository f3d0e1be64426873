#pragma once
// The armed audio cue's file as its GO would start it: opened, positioned
// at the cue's start and decoding ahead on a thread of its own
// (audio/prepared_streams.hpp), made by the preload job with the engine lock
// free; and the same for each of its show-mode actor voice tracks, with the
// track file's duration GO would measure. GO offers them to the backend's
// starts through a PreparedStreamsScope, so that a GO that finds them opens
// and looks at no file under the lock.
//
// One GO often starts several cues at once: a scene's children, the cue an
// auto-follow goes on to. Their starts are made ahead with the armed cue's
// and held per cue, for a GO of any of them that starts exactly so.
//
// What is held was made for the cue armed when it was made; all of it goes
// when the arming moves on, when the preloads are forgotten or the backend is
// replaced, and when a file it was made from is not there as it was any
// more. That last is seen by a watch that looks at the files' versions on a
// thread of its own, at the pace the tick asks (once a second): a file
// replaced after arming can still be heard at a GO that comes before the
// next look has been taken.
//
// For the armed image or video cue, what the preload job found of its file
// (a regular file, of this version) answers GO's look for it; and a video
// cue's sound, when its route's device is open, is decoded ahead by the
// stream worker its GO would start. A GO of the video cue claims that
// worker for the cue: its sound starts only once the front end has the
// picture loaded, after the arming has moved on. A worker no start took is
// cancelled at once and joined once the engine lock is let go (a decode
// thread may be in a read of a file that hangs).
//
// A cue with a pre-wait starts its sound a while after its GO, when the
// arming has moved on. Its GO claims what was made for it the same way:
// it goes with the cue until its start takes it, or the cue ends first.
//
// The cues a running timecode fires next are mostly not the armed one: the
// starts of the next few (and of the cues each one's GO starts at once) are
// made the same way and held beside the arming's, each cue's with a store
// of its own, while they stay next. A start of any of them takes its own
// as a GO of the armed cue does; a pre-wait or a video's GO claims it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/file_stream.hpp"
#include "audio/prepared_streams.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "cue/id.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "util/file_stamp.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// Which file a path names, as it was: a file written in place has another
// size or modification time, one put in its place another inode.
struct ArmedFileVersion {
    util::FileStamp stamp;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const ArmedFileVersion&) const = default;
};

// None when no regular file is there (or the path holds a NUL).
std::optional<ArmedFileVersion> armed_file_version(const std::string& path);

// The sound of a video cue as its GO would start it: the worker's request,
// at the rate of the route's device.
struct VideoSoundKey {
    std::string path;
    std::uint64_t start_ms = 0;
    bool looping = false;
    std::uint64_t loop_start_ms = 0;
    std::uint32_t rate = 0;
    bool operator==(const VideoSoundKey&) const = default;
};

// Everything the armed cue's GO would start from files, as far as it is
// known without opening a device: its own stream (none when its route's
// device is not open) and its voice tracks'; for an image or video cue the
// file GO looks for, and a video's sound (none when muted or its route's
// device is not open).
struct ArmedStart {
    std::optional<audio::PreparedStreamKey> stream;
    std::vector<TrackStart> tracks;
    std::optional<std::string> visual_path;
    std::optional<VideoSoundKey> video_sound;
    bool empty() const { return !stream && tracks.empty() && !visual_path && !video_sound; }
    bool operator==(const ArmedStart&) const = default;
};

// A cue the armed cue's GO starts with it at once, and what its start
// would be.
struct ArmedMember {
    cue::CueId cue;
    ArmedStart start;
    bool operator==(const ArmedMember&) const = default;
};

// At most this many streams (a cue's, a voice track's, a video's sound) are
// made ahead for one arming: each holds a decode thread and its queue.
inline constexpr std::size_t kMaxArmedStreams = 16;
// At most this many streams made ahead are kept for cues waiting out their
// pre-wait, over those of the arming: each holds a decode thread too.
inline constexpr std::size_t kMaxClaimedStreams = 16;
// At most this many streams are made ahead for the cues timecode fires
// next, over those of the arming and the claims: each holds a decode
// thread and its queue (8 chunks of 2048 frames, 128 KiB for stereo).
inline constexpr std::size_t kMaxTimecodeStreams = 8;
// Only the triggers this close ahead of the timecode are made ahead.
inline constexpr std::uint64_t kTimecodeAheadMs = 10'000;

// A video's sound started ahead, or why its worker could not start.
using VideoSoundOutcome = Result<media::FfmpegAudioStreamWorker::Started>;

// Starts a video's sound worker from `start_ms` (a loop goes back to
// `loop_start_ms`), resampled on its thread to `rate` when one is given, so
// the voice plays the queue frame for frame. GO and its preload start it
// here alike, so that the one made ahead is the one GO would make.
VideoSoundOutcome start_video_sound(const std::string& path, std::uint64_t start_ms, bool looping,
                                    std::uint64_t loop_start_ms, std::optional<std::uint32_t> rate);

// What the preload job found of an image or video cue's file: a regular
// file there, of this version; and the sound asked for, when the file was
// readable.
struct PreparedVisual {
    ArmedFileVersion version;
    std::optional<VideoSoundOutcome> sound;
};

// One stream made ahead, and the version of the file it was made from.
struct PreparedArmedStream {
    audio::PreparedStreamKey key;
    audio::file_stream::Started started;
    ArmedFileVersion version;
};

// A voice track's stream made ahead, with the duration measured of its file.
struct PreparedTrackStream {
    TrackStart start;
    std::optional<std::uint64_t> duration_ms;
    PreparedArmedStream stream;
};

// What was made ahead for a cue started with the armed one: as asked, and
// what of it could be made.
struct PreparedMember {
    ArmedMember member;
    std::optional<PreparedArmedStream> stream;
    std::vector<PreparedTrackStream> tracks;
    std::optional<PreparedVisual> visual;
};

class ArmedStream {
public:
    ArmedStream();
    ~ArmedStream();
    ArmedStream(const ArmedStream&) = delete;
    ArmedStream& operator=(const ArmedStream&) = delete;

    // Holds what was made for the armed `cue`'s `start`, and for the cues
    // its GO starts with it, in place of anything held before.
    void keep(cue::CueId cue, ArmedStart start, std::optional<PreparedArmedStream> stream,
              std::vector<PreparedTrackStream> tracks, std::optional<PreparedVisual> visual = std::nullopt,
              std::vector<PreparedMember> members = {});
    // Whether everything made for the armed `cue`'s `start` and those
    // `members` is held, none taken yet.
    bool made_for(const cue::CueId& cue, const ArmedStart& start, const std::vector<ArmedMember>& members = {}) const;
    // Whether the cue's own stream is held for its start `key` (none: for
    // the start it was made for), the cue armed or one started with it.
    bool held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key = std::nullopt) const;
    // The duration measured of a voice track's file, when the track's
    // stream for exactly `start` of `cue` is held.
    const std::optional<std::uint64_t>* track_duration(const cue::CueId& cue, const TrackStart& start) const;
    // The store a start of `cue` offers the backend: what its GO claimed,
    // or what is held for the arming.
    audio::PreparedStreams& streams_for(const cue::CueId& cue);

    // A GO of a cue that starts its sound only once its pre-wait has run:
    // what was made for it goes with the cue, whatever the arming does,
    // until a start of it takes it (drop_claim after the start) or the cue
    // ends (drop_claim, keep_claims_if). Past kMaxClaimedStreams nothing is
    // claimed: it goes with the arming, and the start opens its file.
    void claim(const cue::CueId& cue);
    // What the cue claimed, if anything, goes: its streams, its sound.
    void drop_claim(const cue::CueId& cue);
    // The claim of each cue `keep` answers false for goes (the tick's look
    // for runs that ended by a path that did not drop their claim).
    template <class Keep>
    void keep_claims_if(Keep keep) {
        std::vector<cue::CueId> ended;
        for (const Claimed& claimed : claimed_)
            if (!keep(claimed.entry.cue)) ended.push_back(claimed.entry.cue);
        for (const cue::CueId& cue : ended) drop_claim(cue);
    }

    // The starts made ahead for the cues timecode fires next: each held
    // for its cue, in place of anything held for it before.
    void keep_timecode(std::vector<PreparedMember> made);
    // What is held for those cues goes unless `next` still asks for
    // exactly its start (a cue fired or started, the timecode stopped or
    // moved on, a cue or trigger edited).
    void keep_timecode_only(const std::vector<ArmedMember>& next);
    // The starts held for the cues timecode fires next, as asked.
    std::vector<ArmedMember> timecode_held() const;

    // Whether the file `path` of the image or video cue `cue` was found
    // there, as a regular file, by its preload (and not seen changed since).
    bool visual_file_held_for(const cue::CueId& cue, const std::string& path) const;
    // A GO of the video cue: the sound made ahead for it goes with the cue
    // until its sound starts or stops, whatever the arming does meanwhile
    // (what its pre-wait claimed stays claimed).
    void claim_video_sound(const cue::CueId& cue);
    // Whether a sound is claimed for the cue.
    bool claims_video_sound(const cue::CueId& cue) const;
    // Whether the cue's claimed sound was made for exactly `key`.
    bool video_sound_held_for(const cue::CueId& cue, const VideoSoundKey& key) const;
    // The cue's claimed sound, given up, when made for exactly `key`; a
    // sound claimed for another start goes.
    std::optional<VideoSoundOutcome> take_video_sound(const cue::CueId& cue, const VideoSoundKey& key);
    // A sound no start will take: its worker is cancelled now and joined
    // once the engine lock is let go.
    void release(std::optional<VideoSoundOutcome> sound);
    // The workers that went, cancelled: joined once the engine lock is let go.
    std::vector<std::shared_ptr<const void>> take_released() { return std::exchange(released_, {}); }

    // What is held goes (the decode threads with it) unless it was made
    // for `cue` armed, what was made for the cues started with it too;
    // what cues claimed stays with them.
    void keep_only_for(const std::optional<cue::CueId>& cue);
    // What is held for the armed cue and those started with it goes;
    // what cues claimed stays.
    void drop_held();
    // Everything goes, what cues claimed too.
    void drop();

    // Whether the preload of the cue armed now was the last one asked for:
    // the tick asks again once the arming has moved, whatever moved it.
    bool asked_for(const std::optional<cue::CueId>& armed) const { return asked_ && asked_for_ == armed; }
    void note_asked(std::optional<cue::CueId> armed) {
        asked_for_ = std::move(armed);
        asked_ = true;
    }
    // The next tick asks again (the preloads were dropped).
    void forget_asked() { asked_ = false; }

    // Asks the watch (made on first use) to look at the files of what is
    // held and claimed; nothing when there is none or a look is under way.
    void ask_look();
    // Takes the finished look: everything held goes when one of its files
    // is no longer the one it was made from, and so does a cue's claim
    // when one of its own is not. The path of the first such file.
    std::optional<std::string> take_look();
    // Held by every holder of the engine lock (Engine::hold_wakes); nothing
    // before the watch is made.
    std::shared_ptr<const void> hold_wakes();
    // Waits for a look under way, if one was ever asked for (tests).
    void wait_for_look();

private:
    struct Track {
        TrackStart start;
        std::optional<std::uint64_t> duration_ms;
        audio::PreparedStreamKey key;
    };
    // What is held for one cue's start.
    struct Entry {
        cue::CueId cue;
        std::optional<audio::PreparedStreamKey> key;
        std::vector<Track> tracks;
        std::optional<std::string> visual_path;
        std::optional<VideoSoundKey> sound_key;
        std::optional<VideoSoundOutcome> sound;
        // Each file it was made from, with its version then.
        std::vector<std::pair<std::string, ArmedFileVersion>> files;
        // Tells a look at an earlier entry's files from one at this one's.
        std::uint64_t generation = 0;
    };
    struct Held {
        // The armed cue and its start, and the members asked for with it.
        cue::CueId cue;
        ArmedStart start;
        std::vector<ArmedMember> members;
        // The armed cue's first, then each member's.
        std::vector<Entry> entries;
        std::size_t made = 0;
        std::size_t sounds = 0;
    };
    // What a cue's GO took out of the held set, with its streams; and what
    // is held for a cue timecode fires next, alike.
    struct Claimed {
        Entry entry;
        audio::PreparedStreams streams;
    };
    // What is held for a cue timecode fires next: the start asked for, and
    // what was made of it.
    struct Ahead {
        ArmedMember asked;
        Claimed made;
    };
    class Watch;

    // Holds what was made for one cue's start.
    void add_entry(Held& held, cue::CueId cue, const ArmedStart& start, std::optional<PreparedArmedStream> stream,
                   std::vector<PreparedTrackStream> tracks, std::optional<PreparedVisual> visual);
    // The entry for what was made for one cue's start, its streams put in
    // `store`.
    Entry make_entry(cue::CueId cue, const ArmedStart& start, std::optional<PreparedArmedStream> stream,
                     std::vector<PreparedTrackStream> tracks, std::optional<PreparedVisual> visual,
                     audio::PreparedStreams& store);
    // The cue's claim, else its entry in the held set, else what is held
    // for it as timecode fires it next.
    const Entry* entry_for(const cue::CueId& cue) const;
    const Entry* held_entry_for(const cue::CueId& cue) const;
    Entry* held_entry_for(const cue::CueId& cue);
    const Claimed* claim_of(const cue::CueId& cue) const;
    Claimed* claim_of(const cue::CueId& cue);
    const Ahead* timecode_of(const cue::CueId& cue) const;
    const audio::PreparedStreams& streams_of(const cue::CueId& cue) const;
    // Moves the cue's held entry, what of it is still there, to a claim.
    void claim_entry(Entry& entry);
    // Moves what is held for the cue as timecode fires it next to a claim.
    void claim_timecode(const cue::CueId& cue);
    void drop_timecode(std::vector<Ahead>::iterator at);
    // Streams no start will take: their decode threads end.
    static void drop_streams(audio::PreparedStreams& streams) { streams.clear(); }

    audio::PreparedStreams streams_;
    std::optional<Held> held_;
    std::vector<Claimed> claimed_;
    // For the cues timecode fires next.
    std::vector<Ahead> timecode_;
    std::vector<std::shared_ptr<const void>> released_;
    // The last entry's generation.
    std::uint64_t generation_ = 0;
    std::unique_ptr<Watch> watch_;
    std::optional<cue::CueId> asked_for_;
    bool asked_ = false;
};

}  // namespace tiberlin::core
