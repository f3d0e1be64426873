#pragma once
// The assets of the analysis memory cache as its last insert left them, for
// readers that must never wait on the threads that fill the cache (holders
// of the engine lock). The writers, one at a time under their own lock,
// publish a new immutable list; a reader takes the current one with no lock
// at all. A list replaced while a reader may still hold it is kept until a
// later publication finds no reader, or until this goes.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "analysis/audio_asset_cache.hpp"

namespace tiberlin::analysis {

class PublishedAssets {
public:
    using List = std::vector<SharedAsset>;
    // Lists no reader can hold any more: the writer frees them once its lock
    // is let go.
    using Retired = std::vector<std::unique_ptr<const List>>;

    PublishedAssets() = default;
    PublishedAssets(const PublishedAssets&) = delete;
    PublishedAssets& operator=(const PublishedAssets&) = delete;

    // Writers only, one at a time. `list` replaces the one published.
    void publish(std::unique_ptr<const List> list, Retired& retired);
    // Any thread, any number at once: never waits.
    SharedAsset find(const AnalysisCacheKey& key) const;

private:
    std::atomic<const List*> current_{nullptr};
    mutable std::atomic<std::size_t> readers_{0};
    // The writers' side: the list published and those replaced since no
    // reader was last seen.
    std::unique_ptr<const List> owned_;
    Retired replaced_;
};

}  // namespace tiberlin::analysis
