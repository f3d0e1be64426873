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
    request.capacity_chunks = 10;
    request.loop_start_ms = loop_start_ms;
    request.looping = looping;
    request.output_sample_rate = rate;
    return media::FfmpegAudioStreamWorker::start(std::move(request));
}

std::optional<ArmedFileVersion> armed_file_version(const std::string& path) {
    if (!util::path_from_text(path)) return std::nullopt;
    struct stat status {};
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

struct VersionAsk {
    std::vector<std::string> paths;
    std::uint64_t generation = 0;
};

struct VersionSeen {
    std::uint64_t generation = 0;
    std::vector<std::optional<ArmedFileVersion>> versions;  // in the order asked
};

VersionSeen look_at_versions(const VersionAsk& ask) {
    VersionSeen seen{ask.generation, {}};
    for (const std::string& path : ask.paths) seen.versions.push_back(armed_file_version(path));
    return seen;
}

}  // namespace

class ArmedStream::Watch : public util::LookWatch<VersionAsk, VersionSeen> {
public:
    Watch() : LookWatch([](VersionAsk ask) { return look_at_versions(ask); }) {}
};

ArmedStream::ArmedStream() = default;
ArmedStream::~ArmedStream() = default;

void ArmedStream::keep(cue::CueId cue, ArmedStart start, std::optional<PreparedArmedStream> stream,
                       std::vector<PreparedTrackStream> tracks, std::optional<PreparedVisual> visual,
                       std::vector<PreparedMember> members) {
    drop_held();
    Held held;
    held.cue = cue;
    held.start = std::move(start);
    held.generation = ++generation_;
    add_entry(held, std::move(cue), held.start, std::move(stream), std::move(tracks), std::move(visual));
    for (PreparedMember& member : members) {
        held.members.push_back(member.member);
        add_entry(held, std::move(member.member.cue), member.member.start, std::move(member.stream),
                  std::move(member.tracks), std::move(member.visual));
    }
    held.made = streams_.size();
    held_ = std::move(held);
}

void ArmedStream::add_entry(Held& held, cue::CueId cue, const ArmedStart& start,
                            std::optional<PreparedArmedStream> stream, std::vector<PreparedTrackStream> tracks,
                            std::optional<PreparedVisual> visual) {
    Entry entry;
    entry.cue = std::move(cue);
    if (stream) {
        entry.key = stream->key;
        held.files.emplace_back(stream->key.path, stream->version);
        streams_.put(std::move(stream->key), std::move(stream->started));
    }
    for (PreparedTrackStream& track : tracks) {
        entry.tracks.push_back(Track{std::move(track.start), track.duration_ms, track.stream.key});
        held.files.emplace_back(track.stream.key.path, track.stream.version);
        streams_.put(std::move(track.stream.key), std::move(track.stream.started));
    }
    if (visual && start.visual_path) {
        entry.visual_path = start.visual_path;
        held.files.emplace_back(*entry.visual_path, visual->version);
        if (visual->sound && start.video_sound) {
            entry.sound_key = start.video_sound;
            entry.sound = std::exchange(visual->sound, std::nullopt);
            ++held.sounds;
        }
    }
    held.entries.push_back(std::move(entry));
    if (visual) release(std::move(visual->sound));
}

const ArmedStream::Entry* ArmedStream::entry_for(const cue::CueId& cue) const {
    if (!held_) return nullptr;
    const auto found = std::ranges::find_if(held_->entries, [&](const Entry& e) { return e.cue == cue; });
    return found == held_->entries.end() ? nullptr : &*found;
}

ArmedStream::Entry* ArmedStream::entry_for(const cue::CueId& cue) {
    return const_cast<Entry*>(std::as_const(*this).entry_for(cue));
}

bool ArmedStream::made_for(const cue::CueId& cue, const ArmedStart& start,
                           const std::vector<ArmedMember>& members) const {
    if (!held_ || held_->cue != cue || held_->start != start || held_->members != members) return false;
    const auto sounds = std::ranges::count_if(held_->entries, [](const Entry& e) { return e.sound.has_value(); });
    return streams_.size() == held_->made && static_cast<std::size_t>(sounds) == held_->sounds;
}

bool ArmedStream::held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key) const {
    const Entry* entry = entry_for(cue);
    if (!entry) return false;
    if (key) return entry->key == key && streams_.holds(*key);
    return entry->key && streams_.holds(*entry->key);
}

const std::optional<std::uint64_t>* ArmedStream::track_duration(const cue::CueId& cue, const TrackStart& start) const {
    const Entry* entry = entry_for(cue);
    if (!entry) return nullptr;
    for (const Track& track : entry->tracks) {
        if (track.start == start && streams_.holds(track.key)) return &track.duration_ms;
    }
    return nullptr;
}

bool ArmedStream::visual_file_held_for(const cue::CueId& cue, const std::string& path) const {
    const Entry* entry = entry_for(cue);
    return entry && entry->visual_path == path;
}

void ArmedStream::claim_video_sound(const cue::CueId& cue) {
    Entry* entry = entry_for(cue);
    if (!entry || !entry->sound) return;
    drop_video_sound(cue);
    claimed_.push_back(Claimed{cue, *entry->sound_key, std::move(*entry->sound)});
    entry->sound.reset();
}

bool ArmedStream::claims_video_sound(const cue::CueId& cue) const {
    return std::ranges::any_of(claimed_, [&](const Claimed& c) { return c.cue == cue; });
}

bool ArmedStream::video_sound_held_for(const cue::CueId& cue, const VideoSoundKey& key) const {
    return std::ranges::any_of(claimed_, [&](const Claimed& c) { return c.cue == cue && c.key == key; });
}

std::optional<VideoSoundOutcome> ArmedStream::take_video_sound(const cue::CueId& cue, const VideoSoundKey& key) {
    const auto found = std::ranges::find_if(claimed_, [&](const Claimed& c) { return c.cue == cue; });
    if (found == claimed_.end()) return std::nullopt;
    if (found->key != key) {
        drop_video_sound(cue);
        return std::nullopt;
    }
    VideoSoundOutcome sound = std::move(found->sound);
    claimed_.erase(found);
    return sound;
}

void ArmedStream::drop_video_sound(const cue::CueId& cue) {
    const auto found = std::ranges::find_if(claimed_, [&](const Claimed& c) { return c.cue == cue; });
    if (found == claimed_.end()) return;
    VideoSoundOutcome sound = std::move(found->sound);
    claimed_.erase(found);
    release(std::move(sound));
}

void ArmedStream::release(std::optional<VideoSoundOutcome> sound) {
    if (!sound || !*sound) return;
    // Cancelled now, so the decode thread ends on its own; the join waits
    // for the engine lock's holder to let go.
    (*sound)->first.cancel();
    released_.push_back(std::make_shared<const media::FfmpegAudioStreamWorker::Started>(std::move(**sound)));
}

void ArmedStream::keep_only_for(const std::optional<cue::CueId>& cue) {
    if (held_ && (!cue || held_->cue != *cue)) drop_held();
}

void ArmedStream::drop_held() {
    streams_.clear();
    if (held_) {
        for (Entry& entry : held_->entries) release(std::move(entry.sound));
    }
    held_.reset();
}

void ArmedStream::drop() {
    drop_held();
    for (Claimed& claimed : std::exchange(claimed_, {})) release(std::move(claimed.sound));
}

void ArmedStream::ask_look() {
    if (!held_) return;
    if (streams_.empty() &&
        std::ranges::none_of(held_->entries, [](const Entry& e) { return e.visual_path.has_value(); }))
        return;
    if (!watch_) watch_ = std::make_unique<Watch>();
    VersionAsk ask{{}, held_->generation};
    for (const auto& [path, version] : held_->files) ask.paths.push_back(path);
    (void)watch_->request(std::move(ask));
}

std::optional<std::string> ArmedStream::take_look() {
    if (!watch_) return std::nullopt;
    std::optional<VersionSeen> seen = watch_->take();
    if (!seen || !held_ || seen->generation != held_->generation) return std::nullopt;
    for (std::size_t i = 0; i < held_->files.size() && i < seen->versions.size(); ++i) {
        if (seen->versions[i] == held_->files[i].second) continue;
        std::string path = held_->files[i].first;
        drop_held();
        return path;
    }
    return std::nullopt;
}

util::WakesHeld ArmedStream::hold_wakes() { return watch_ ? watch_->hold_wakes() : util::WakesHeld(); }

void ArmedStream::wait_for_look() {
    if (watch_) watch_->wait_idle();
}

}  // namespace tiberlin::core
