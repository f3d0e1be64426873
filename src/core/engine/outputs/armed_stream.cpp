/*
 * Keeps streams and video sounds that were opened before their cue starts, and hands them to the
 * start that matches. They come in through keep, for the arming, or keep_timecode, for triggers
 * still to come; a claim then moves a cue's entry out of either set so that it outlives that set.
 * Lookups by cue id try the claims first, then the arming, then the timecode set. Unused video
 * workers are cancelled and gathered in released_ for the caller to destroy, while ask_look and
 * take_look drop entries whose files have changed. The class takes no lock of its own, so callers
 * must serialise their calls.
 */
#include "core/engine/outputs/armed_stream.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "util/look_watch.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

VideoSoundOutcome start_video_sound(const std::string& path, std::uint64_t start_ms, bool looping,
                                    std::uint64_t loop_start_ms, std::optional<std::uint32_t> rate) {
    // The queue the worker fills: this many frames a chunk, this many chunks.
    media::FfmpegAudioStreamRequest request;
    request.path = path;
    request.start_ms = start_ms;
    request.chunk_frames = 1024;
    // A full queue is 10 x 1024 = 10240 frames, about 213 ms of sound at 48000 Hz.
    request.capacity_chunks = 10;
    request.loop_start_ms = loop_start_ms;
    request.looping = looping;
    request.output_sample_rate = rate;
    return media::FfmpegAudioStreamWorker::start(std::move(request));
}

std::optional<ArmedFileVersion> armed_file_version(const std::string& path) {
    // stat reads the C string, which ends at the first NUL: without this check a path with a NUL
    // inside would be looked up under its shortened name.
    if (!util::path_from_text(path)) return std::nullopt;
    struct stat status {};
    // A directory or a pipe gives none just as a missing file does, so take_look counts a file
    // replaced by one of these as changed.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    ArmedFileVersion version;
    version.stamp.modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    version.stamp.modified_nanos = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
    version.stamp.size = static_cast<std::uint64_t>(status.st_size);
    version.device = static_cast<std::uint64_t>(status.st_dev);
    version.inode = static_cast<std::uint64_t>(status.st_ino);
    return version;
}

namespace {

// A file to look at, and the generation of the entry made from it.
struct VersionAsked {
    std::uint64_t generation = 0;
    std::string path;
};

struct VersionAsk {
    std::vector<VersionAsked> files;
};

struct VersionSeen {
    VersionAsk asked;
    std::vector<std::optional<ArmedFileVersion>> versions;  // in the order asked
};

VersionSeen look_at_versions(const VersionAsk& ask) {
    VersionSeen seen{ask, {}};
    // A file that is gone still adds an empty slot, which keeps versions[i] the answer for
    // files[i].
    for (const VersionAsked& file : ask.files) seen.versions.push_back(armed_file_version(file.path));
    return seen;
}

// The version the entry was made from, of its file `path`.
const ArmedFileVersion* version_of(const auto& entry, const std::string& path) {
    for (const auto& [file, version] : entry.files) {
        if (file == path) return &version;
    }
    return nullptr;
}

}  // namespace

// Runs look_at_versions away from the caller. The look works on its own copy of paths and
// generations and touches no member of ArmedStream, so entries may be claimed or dropped while it
// is under way.
class ArmedStream::Watch : public util::LookWatch<VersionAsk, VersionSeen> {
public:
    Watch() : LookWatch([](VersionAsk ask) { return look_at_versions(ask); }) {}
};

// Constructor and destructor are defined here because the header only declares Watch, and
// unique_ptr needs the complete type to destroy it.
ArmedStream::ArmedStream() = default;
ArmedStream::~ArmedStream() = default;

void ArmedStream::keep(cue::CueId cue, ArmedStart start, std::optional<PreparedArmedStream> stream,
                       std::vector<PreparedTrackStream> tracks, std::optional<PreparedVisual> visual,
                       std::vector<PreparedMember> members) {
    // Comes before the new streams go in: the store has to be empty for the size read at the end
    // to count this set alone.
    drop_held();
    Held held;
    held.cue = cue;
    held.start = std::move(start);
    add_entry(held, std::move(cue), held.start, std::move(stream), std::move(tracks), std::move(visual));
    for (PreparedMember& member : members) {
        // Copied whole before the cue id is moved out below, since made_for later compares these
        // members with the ones asked for.
        held.members.push_back(member.member);
        add_entry(held, std::move(member.member.cue), member.member.start, std::move(member.stream),
                  std::move(member.tracks), std::move(member.visual));
    }
    // Read from the store once everything is put in; made_for takes a smaller size later as a sign
    // that something was taken.
    held.made = streams_.size();
    held_ = std::move(held);
}

void ArmedStream::add_entry(Held& held, cue::CueId cue, const ArmedStart& start,
                            std::optional<PreparedArmedStream> stream, std::vector<PreparedTrackStream> tracks,
                            std::optional<PreparedVisual> visual) {
    Entry entry = make_entry(std::move(cue), start, std::move(stream), std::move(tracks), std::move(visual), streams_);
    // Counts a worker that failed to start too, as the optional then holds the error. made_for
    // counts the same way.
    if (entry.sound) ++held.sounds;
    held.entries.push_back(std::move(entry));
}

// Turns what was made for one cue into an entry, which keeps just the keys and file versions, and
// puts the streams themselves into `store`. That is the shared streams_ for the arming and a store
// of its own for a timecode cue.
ArmedStream::Entry ArmedStream::make_entry(cue::CueId cue, const ArmedStart& start,
                                           std::optional<PreparedArmedStream> stream,
                                           std::vector<PreparedTrackStream> tracks,
                                           std::optional<PreparedVisual> visual, audio::PreparedStreams& store) {
    Entry entry;
    entry.cue = std::move(cue);
    // The first entry gets 1, so the default 0 matches no entry made here.
    entry.generation = ++generation_;
    if (stream) {
        // Key and path are copied before the key is moved into the store two lines down; the same
        // order holds for the tracks.
        entry.key = stream->key;
        entry.files.emplace_back(stream->key.path, stream->version);
        store.put(std::move(stream->key), std::move(stream->started));
    }
    for (PreparedTrackStream& track : tracks) {
        entry.tracks.push_back(Track{std::move(track.start), track.duration_ms, track.stream.key});
        entry.files.emplace_back(track.stream.key.path, track.stream.version);
        store.put(std::move(track.stream.key), std::move(track.stream.started));
    }
    if (visual && start.visual_path) {
        entry.visual_path = start.visual_path;
        entry.files.emplace_back(*entry.visual_path, visual->version);
        if (visual->sound && start.video_sound) {
            entry.sound_key = start.video_sound;
            // exchange rather than a plain move: a moved-from optional still counts as holding a
            // value, and the release below would then cancel an empty shell.
            entry.sound = std::exchange(visual->sound, std::nullopt);
        }
    }
    // Reached with a sound still inside when the start asked for no picture or no video sound. Its
    // worker has to be cancelled, as no entry refers to it.
    if (visual) release(std::move(visual->sound));
    return entry;
}

void ArmedStream::keep_timecode(std::vector<PreparedMember> made) {
    for (PreparedMember& member : made) {
        const auto held =
            std::ranges::find_if(timecode_, [&](const Ahead& a) { return a.asked.cue == member.member.cue; });
        if (held != timecode_.end()) drop_timecode(held);
        Ahead ahead;
        // The request is copied before make_entry takes the cue id out of it; timecode_held and
        // keep_timecode_only need it complete.
        ahead.asked = member.member;
        ahead.made.entry = make_entry(std::move(member.member.cue), member.member.start, std::move(member.stream),
                                      std::move(member.tracks), std::move(member.visual), ahead.made.streams);
        timecode_.push_back(std::move(ahead));
    }
}

void ArmedStream::keep_timecode_only(const std::vector<ArmedMember>& next) {
    for (auto at = timecode_.begin(); at != timecode_.end();) {
        if (std::ranges::find(next, at->asked) != next.end()) {
            ++at;
        } else {
            drop_timecode(at);
        }
    }
}

std::vector<ArmedMember> ArmedStream::timecode_held() const {
    std::vector<ArmedMember> held;
    for (const Ahead& ahead : timecode_) held.push_back(ahead.asked);
    return held;
}

const ArmedStream::Ahead* ArmedStream::timecode_of(const cue::CueId& cue) const {
    const auto found = std::ranges::find_if(timecode_, [&](const Ahead& a) { return a.made.entry.cue == cue; });
    return found == timecode_.end() ? nullptr : &*found;
}

// Takes the element out of the vector first, then ends its streams and passes its sound to
// release, so a running video worker is cancelled here but joined later. Iterators into timecode_
// from this position on are invalid afterwards.
void ArmedStream::drop_timecode(std::vector<Ahead>::iterator at) {
    Ahead dropped = std::move(*at);
    timecode_.erase(at);
    drop_streams(dropped.made.streams);
    release(std::move(dropped.made.entry.sound));
}

void ArmedStream::claim_timecode(const cue::CueId& cue) {
    const auto found = std::ranges::find_if(timecode_, [&](const Ahead& a) { return a.made.entry.cue == cue; });
    if (found == timecode_.end()) return;
    // Leaves at most one claim per cue. It changes claimed_ alone, so `found` stays valid.
    drop_claim(cue);
    claimed_.push_back(std::move(found->made));
    timecode_.erase(found);
}

// The claim wins because a cue may be armed again while an earlier GO of it is still waiting out
// its pre-wait; that GO must get what it claimed. streams_of has to search in the same order, or a
// key from one set would be looked up in the store of another.
const ArmedStream::Entry* ArmedStream::entry_for(const cue::CueId& cue) const {
    if (const Claimed* claimed = claim_of(cue)) return &claimed->entry;
    if (const Entry* held = held_entry_for(cue)) return held;
    const Ahead* ahead = timecode_of(cue);
    return ahead ? &ahead->made.entry : nullptr;
}

const ArmedStream::Entry* ArmedStream::held_entry_for(const cue::CueId& cue) const {
    if (!held_) return nullptr;
    const auto found = std::ranges::find_if(held_->entries, [&](const Entry& e) { return e.cue == cue; });
    return found == held_->entries.end() ? nullptr : &*found;
}

ArmedStream::Entry* ArmedStream::held_entry_for(const cue::CueId& cue) {
    // The const_cast is sound because this overload is called on a non-const object; the search is
    // written once, in the const one.
    return const_cast<Entry*>(std::as_const(*this).held_entry_for(cue));
}

const ArmedStream::Claimed* ArmedStream::claim_of(const cue::CueId& cue) const {
    const auto found = std::ranges::find_if(claimed_, [&](const Claimed& c) { return c.entry.cue == cue; });
    return found == claimed_.end() ? nullptr : &*found;
}

ArmedStream::Claimed* ArmedStream::claim_of(const cue::CueId& cue) {
    return const_cast<Claimed*>(std::as_const(*this).claim_of(cue));
}

// The store of the entry entry_for finds.
const audio::PreparedStreams& ArmedStream::streams_of(const cue::CueId& cue) const {
    if (const Claimed* claimed = claim_of(cue)) return claimed->streams;
    if (held_entry_for(cue)) return streams_;
    const Ahead* ahead = timecode_of(cue);
    // A cue with nothing held gets the arming's store, so the caller has a valid reference in
    // every case.
    return ahead ? ahead->made.streams : streams_;
}

audio::PreparedStreams& ArmedStream::streams_for(const cue::CueId& cue) {
    return const_cast<audio::PreparedStreams&>(std::as_const(*this).streams_of(cue));
}

bool ArmedStream::made_for(const cue::CueId& cue, const ArmedStart& start,
                           const std::vector<ArmedMember>& members) const {
    if (!held_ || held_->cue != cue || held_->start != start || held_->members != members) return false;
    // Compares counts, not keys. With five streams made, a start that takes one leaves 4 against
    // made == 5, and the answer turns false; a claim that moves streams or a sound away has the
    // same effect.
    const auto sounds = std::ranges::count_if(held_->entries, [](const Entry& e) { return e.sound.has_value(); });
    return streams_.size() == held_->made && static_cast<std::size_t>(sounds) == held_->sounds;
}

bool ArmedStream::held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key) const {
    const Entry* entry = entry_for(cue);
    if (!entry) return false;
    // A stream already taken leaves its key in the entry, so the store is asked as well.
    if (key) return entry->key == key && streams_of(cue).holds(*key);
    return entry->key && streams_of(cue).holds(*entry->key);
}

const std::optional<std::uint64_t>* ArmedStream::track_duration(const cue::CueId& cue, const TrackStart& start) const {
    const Entry* entry = entry_for(cue);
    if (!entry) return nullptr;
    for (const Track& track : entry->tracks) {
        // Two kinds of none: a null result means no such track stream is held, while a pointer to
        // an empty optional means it is held without a measured duration. The pointer goes stale
        // once the entry is moved or dropped.
        if (track.start == start && streams_of(cue).holds(track.key)) return &track.duration_ms;
    }
    return nullptr;
}

bool ArmedStream::visual_file_held_for(const cue::CueId& cue, const std::string& path) const {
    const Entry* entry = entry_for(cue);
    return entry && entry->visual_path == path;
}

// `entry` must be an element of held_->entries, as its index is worked out from its address. After
// the erase the reference names another entry or none, so callers must not use it again.
void ArmedStream::claim_entry(Entry& entry) {
    drop_claim(entry.cue);
    Claimed claimed;
    // The streams move to the claim's own store: the next arming's set
    // may hold a stream for the same start.
    if (entry.key) {
        // A stream that a start took earlier is simply absent and is skipped; the claim gets what
        // is left.
        if (auto stream = streams_.take(*entry.key)) claimed.streams.put(*entry.key, std::move(*stream));
    }
    for (const Track& track : entry.tracks) {
        if (auto stream = streams_.take(track.key)) claimed.streams.put(track.key, std::move(*stream));
    }
    const auto at = held_->entries.begin() + (&entry - held_->entries.data());
    claimed.entry = std::move(entry);
    held_->entries.erase(at);
    claimed_.push_back(std::move(claimed));
}

// Moves the cue's entry, from the arming or else from the timecode set, into a claim if the limit
// allows. It goes over whole or not at all.
void ArmedStream::claim(const cue::CueId& cue) {
    Entry* entry = held_entry_for(cue);
    const Ahead* ahead = entry ? nullptr : timecode_of(cue);
    if (!entry && !ahead) return;
    // Counts what is still there: an own stream, two tracks and a video sound make 4, or 3 once
    // one of the tracks has been taken.
    const auto held_streams = [](const Entry& e, const audio::PreparedStreams& store) {
        std::size_t count = e.key && store.holds(*e.key) ? 1 : 0;
        for (const Track& track : e.tracks) count += store.holds(track.key) ? 1 : 0;
        return count + (e.sound ? 1 : 0);
    };
    const std::size_t more =
        entry ? held_streams(*entry, streams_) : held_streams(ahead->made.entry, ahead->made.streams);
    // Nothing left to carry over, and going on would replace an earlier claim of this cue with an
    // empty one.
    if (more == 0) return;
    std::size_t claimed = 0;
    for (const Claimed& c : claimed_) {
        // The cue's own earlier claim is left out because the new one replaces it.
        if (c.entry.cue != cue) claimed += held_streams(c.entry, c.streams);
    }
    // With 14 streams claimed by other cues, an entry of 2 makes 16 and is claimed; one of 3 makes
    // 17 and stays where it is.
    if (claimed + more > kMaxClaimedStreams) return;
    if (entry) {
        claim_entry(*entry);
    } else {
        claim_timecode(cue);
    }
}

void ArmedStream::drop_claim(const cue::CueId& cue) {
    const auto found = std::ranges::find_if(claimed_, [&](const Claimed& c) { return c.entry.cue == cue; });
    if (found == claimed_.end()) return;
    Claimed claimed = std::move(*found);
    claimed_.erase(found);
    drop_streams(claimed.streams);
    release(std::move(claimed.entry.sound));
}

void ArmedStream::claim_video_sound(const cue::CueId& cue) {
    if (Entry* entry = held_entry_for(cue)) {
        // The whole entry moves, audio streams included, and the limit checked in claim does not
        // apply. Without a sound the entry stays with the arming.
        if (entry->sound) claim_entry(*entry);
        return;
    }
    if (const Ahead* ahead = timecode_of(cue); ahead && ahead->made.entry.sound) claim_timecode(cue);
}

bool ArmedStream::claims_video_sound(const cue::CueId& cue) const {
    return std::ranges::any_of(claimed_, [&](const Claimed& c) { return c.entry.cue == cue && c.entry.sound; });
}

bool ArmedStream::video_sound_held_for(const cue::CueId& cue, const VideoSoundKey& key) const {
    return std::ranges::any_of(
        claimed_, [&](const Claimed& c) { return c.entry.cue == cue && c.entry.sound && c.entry.sound_key == key; });
}

std::optional<VideoSoundOutcome> ArmedStream::take_video_sound(const cue::CueId& cue, const VideoSoundKey& key) {
    Claimed* claimed = claim_of(cue);
    if (!claimed || !claimed->entry.sound) return std::nullopt;
    if (claimed->entry.sound_key != key) {
        // The claim was made for another start, so its worker is cancelled and the caller has to
        // start one itself.
        drop_claim(cue);
        return std::nullopt;
    }
    // Taken out before drop_claim, which would otherwise cancel the worker being handed over. The
    // result may also be the error of a worker that could not start.
    std::optional<VideoSoundOutcome> sound = std::exchange(claimed->entry.sound, std::nullopt);
    drop_claim(cue);
    return sound;
}

void ArmedStream::release(std::optional<VideoSoundOutcome> sound) {
    // A failed start has no worker to cancel or join.
    if (!sound || !*sound) return;
    // Cancelled now, so the decode thread ends on its own; the join waits
    // for the engine lock's holder to let go.
    (*sound)->first.cancel();
    // The shared_ptr<const void> still runs the destructor of Started, so the join happens
    // wherever the last reference goes, after take_released has handed it out.
    released_.push_back(std::make_shared<const media::FfmpegAudioStreamWorker::Started>(std::move(**sound)));
}

void ArmedStream::keep_only_for(const std::optional<cue::CueId>& cue) {
    // No cue armed also drops the set. Claims and timecode entries are left alone.
    if (held_ && (!cue || held_->cue != *cue)) drop_held();
}

void ArmedStream::drop_held() {
    drop_streams(streams_);
    if (held_) {
        for (Entry& entry : held_->entries) release(std::move(entry.sound));
    }
    held_.reset();
}

void ArmedStream::drop() {
    drop_held();
    // The list is detached first, so claimed_ is already empty while its former contents are
    // dropped.
    for (Claimed& claimed : std::exchange(claimed_, {})) {
        drop_streams(claimed.streams);
        release(std::move(claimed.entry.sound));
    }
    while (!timecode_.empty()) drop_timecode(timecode_.begin());
}

void ArmedStream::ask_look() {
    VersionAsk ask;
    const auto add = [&](const Entry& entry) {
        // The generation goes along with the path because the entry may be claimed, dropped or
        // remade before the answer comes.
        for (const auto& [path, version] : entry.files) ask.files.push_back(VersionAsked{entry.generation, path});
    };
    if (held_) {
        for (const Entry& entry : held_->entries) add(entry);
    }
    for (const Claimed& claimed : claimed_) add(claimed.entry);
    for (const Ahead& ahead : timecode_) add(ahead.made.entry);
    if (ask.files.empty()) return;
    if (!watch_) watch_ = std::make_unique<Watch>();
    (void)watch_->request(std::move(ask));
}

std::optional<std::string> ArmedStream::take_look() {
    if (!watch_) return std::nullopt;
    std::optional<VersionSeen> seen = watch_->take();
    if (!seen) return std::nullopt;
    std::optional<std::string> changed;
    for (std::size_t i = 0; i < seen->asked.files.size() && i < seen->versions.size(); ++i) {
        const VersionAsked& file = seen->asked.files[i];
        // A generation survives the move into a claim, so a look asked while the entry was held
        // still finds it there. It belongs to one entry in one set, which makes the search order
        // below a matter of form.
        const auto made_then = [&](const Entry& e) { return e.generation == file.generation; };
        // What went since the look was asked is not looked at again.
        const Entry* held_entry = nullptr;
        if (held_) {
            const auto found = std::ranges::find_if(held_->entries, made_then);
            if (found != held_->entries.end()) held_entry = &*found;
        }
        const auto claimed = std::ranges::find_if(claimed_, [&](const Claimed& c) { return made_then(c.entry); });
        const auto ahead = std::ranges::find_if(timecode_, [&](const Ahead& a) { return made_then(a.made.entry); });
        const Entry* entry = held_entry                  ? held_entry
                             : claimed != claimed_.end() ? &claimed->entry
                             : ahead != timecode_.end()  ? &ahead->made.entry
                                                         : nullptr;
        const ArmedFileVersion* version = entry ? version_of(*entry, file.path) : nullptr;
        // An empty optional equals no version, so a vanished file counts as changed.
        if (!version || seen->versions[i] == *version) continue;
        if (!changed) changed = file.path;
        // One changed file takes the whole arming with it. If generations 7 and 8 are held and a
        // file of 7 changed, the files of 8 later in this loop find no entry and are skipped.
        if (held_entry) {
            drop_held();
        } else if (claimed != claimed_.end()) {
            // Copied because drop_claim moves away the very claim this id lives in.
            const cue::CueId cue = claimed->entry.cue;
            drop_claim(cue);
        } else {
            drop_timecode(ahead);
        }
    }
    return changed;
}

std::shared_ptr<const void> ArmedStream::hold_wakes() { return watch_ ? watch_->hold_wakes() : nullptr; }

void ArmedStream::wait_for_look() {
    if (watch_) watch_->wait_idle();
}

}  // namespace tiberlin::core
