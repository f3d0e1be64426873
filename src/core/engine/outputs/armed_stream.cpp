#include "core/engine/outputs/armed_stream.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "util/look_watch.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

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
                       std::vector<PreparedTrackStream> tracks) {
    streams_.clear();
    Held held{std::move(cue), std::move(start), std::nullopt, {}, {}, 0, ++generation_};
    if (stream) {
        held.key = stream->key;
        held.files.emplace_back(stream->key.path, stream->version);
        streams_.put(std::move(stream->key), std::move(stream->started));
    }
    for (PreparedTrackStream& track : tracks) {
        held.tracks.push_back(Track{std::move(track.start), track.duration_ms, track.stream.key});
        held.files.emplace_back(track.stream.key.path, track.stream.version);
        streams_.put(std::move(track.stream.key), std::move(track.stream.started));
    }
    held.made = streams_.size();
    held_ = std::move(held);
}

bool ArmedStream::made_for(const cue::CueId& cue, const ArmedStart& start) const {
    return held_ && held_->cue == cue && held_->start == start && streams_.size() == held_->made;
}

bool ArmedStream::held_for(const cue::CueId& cue, const std::optional<audio::PreparedStreamKey>& key) const {
    if (!held_ || held_->cue != cue) return false;
    if (key) return held_->key == key && streams_.holds(*key);
    return held_->key && streams_.holds(*held_->key);
}

const std::optional<std::uint64_t>* ArmedStream::track_duration(const cue::CueId& cue, const TrackStart& start) const {
    if (!held_ || held_->cue != cue) return nullptr;
    for (const Track& track : held_->tracks) {
        if (track.start == start && streams_.holds(track.key)) return &track.duration_ms;
    }
    return nullptr;
}

void ArmedStream::keep_only_for(const std::optional<cue::CueId>& cue) {
    if (held_ && (!cue || held_->cue != *cue)) drop();
}

void ArmedStream::drop() {
    streams_.clear();
    held_.reset();
}

void ArmedStream::ask_look() {
    if (!held_ || streams_.empty()) return;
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
        drop();
        return path;
    }
    return std::nullopt;
}

util::WakesHeld ArmedStream::hold_wakes() { return watch_ ? watch_->hold_wakes() : util::WakesHeld(); }

void ArmedStream::wait_for_look() {
    if (watch_) watch_->wait_idle();
}

}  // namespace tiberlin::core
