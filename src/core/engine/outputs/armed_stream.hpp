#pragma once
// The armed audio cue's file as its GO would start it: opened, positioned
// at the cue's start and decoding ahead on a thread of its own
// (audio/prepared_streams.hpp), made by the preload job with the engine lock
// free. GO offers it to the backend's start through a PreparedStreamsScope,
// so that a GO that finds it opens and looks at no file under the lock.
//
// One stream is held, made for the cue armed when it was made; it goes when
// the arming moves on, when the preloads are forgotten or the backend is
// replaced, and when the file it was made from is not there as it was any
// more. That last is seen by a watch that looks at the file's version on a
// thread of its own, at the pace the tick asks (once a second): a file
// replaced after arming can still be heard at a GO that comes before the
// next look has been taken.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/file_stream.hpp"
#include "audio/prepared_streams.hpp"
#include "cue/id.hpp"
#include "util/file_stamp.hpp"
#include "util/wakes_held.hpp"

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

class ArmedStream {
public:
    ArmedStream();
    ~ArmedStream();
    ArmedStream(const ArmedStream&) = delete;
    ArmedStream& operator=(const ArmedStream&) = delete;

    // Holds `stream`, made for `cue`'s start `key` from the file at
    // `version`, in place of any held before.
    void keep(cue::CueId cue, audio::PreparedStreamKey key, audio::file_stream::Started stream,
              ArmedFileVersion version);
    // Whether a stream for exactly this start is held.
    bool holds(const audio::PreparedStreamKey& key) const { return streams_.holds(key); }
    // Whether one is held for `cue`'s start `key` (none: for any start of it).
    bool held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key = std::nullopt) const;
    // The store a GO offers its start.
    audio::PreparedStreams& streams() { return streams_; }

    // The held stream goes (its decode thread with it) unless it was made
    // for `cue`, and for the start `key` when one is given.
    void keep_only_for(const std::optional<cue::CueId>& cue,
                       const std::optional<audio::PreparedStreamKey>& key = std::nullopt);
    void drop();

    // Asks the watch (made on first use) to look at the held stream's file;
    // nothing when none is held or a look is under way.
    void ask_look();
    // Takes the finished look: the stream goes when its file is no longer
    // the one it was made from. The path of a stream that went.
    std::optional<std::string> take_look();
    // Held by every holder of the engine lock (Engine::hold_wakes); nothing
    // before the watch is made.
    util::WakesHeld hold_wakes();
    // Waits for a look under way, if one was ever asked for (tests).
    void wait_for_look();

private:
    struct Held {
        cue::CueId cue;
        audio::PreparedStreamKey key;
        ArmedFileVersion version;
        std::uint64_t generation = 0;
    };
    class Watch;

    audio::PreparedStreams streams_;
    std::optional<Held> held_;
    // Tells a look at an earlier stream's file from one at the held one's.
    std::uint64_t generation_ = 0;
    std::unique_ptr<Watch> watch_;
};

}  // namespace tiberlin::core
