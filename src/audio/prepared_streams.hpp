#pragma once
// File streams opened ahead, off the engine lock: opening a file and
// decoding its first chunk can take as long as the disk under it takes, and
// under the lock it would stop the show. While a scope below lives, a
// file_stream::start on its thread that matches a held stream (the same
// path, start position, looping and rate) takes it instead of opening the
// file; any other start opens its file as always.
//
//   PreparedStreams ahead;
//   ahead.put({path, 0, false, 48000}, std::move(*file_stream::start(path, 0, false, 48000)));
//   PreparedStreamsScope scope(ahead);   // under the lock
//   backend.play_routed(...);            // takes the stream, no file opened

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/file_stream.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

struct PreparedStreamKey {
    std::string path;
    std::uint64_t start_ms = 0;
    bool looping = false;
    std::uint32_t rate = 0;

    bool operator==(const PreparedStreamKey&) const = default;
};

// A held stream keeps its decode thread waiting on a full queue; dropping
// the stream ends the thread.
class PreparedStreams {
public:
    // Holds the stream, replacing whatever was held for the same start.
    void put(PreparedStreamKey key, file_stream::Started stream);
    // Holds an open that failed: the start made for it fails with the same
    // error without trying the file again (a file on a share that hangs
    // would hang it again).
    void put_failure(PreparedStreamKey key, std::string error);
    // The stream made for this start, given up by the store; none for a
    // failure.
    std::optional<file_stream::Started> take(const PreparedStreamKey& key);
    // The stream or the failure held for this start, given up by the store.
    std::optional<Result<file_stream::Started>> take_outcome(const PreparedStreamKey& key);
    // Whether a stream is held for this start.
    bool holds(const PreparedStreamKey& key) const;
    void clear() { streams_.clear(); }
    bool empty() const { return streams_.empty(); }
    std::size_t size() const { return streams_.size(); }

private:
    void hold(PreparedStreamKey key, Result<file_stream::Started> outcome);

    std::vector<std::pair<PreparedStreamKey, Result<file_stream::Started>>> streams_;
};

class PreparedStreamsScope {
public:
    explicit PreparedStreamsScope(PreparedStreams& streams);
    ~PreparedStreamsScope();
    PreparedStreamsScope(const PreparedStreamsScope&) = delete;
    PreparedStreamsScope& operator=(const PreparedStreamsScope&) = delete;

    // The streams the innermost scope on this thread offers, if any.
    static PreparedStreams* current();

private:
    PreparedStreams* outer_;
};

}  // namespace tiberlin::audio
