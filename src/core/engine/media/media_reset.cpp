// The media work's life: its caches and disk-cache writer started with the
// engine, what a new or loaded show forgets, and the way out, which joins
// every thread it owns.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/audio_analysis_service.hpp"
#include "audio/file_stream.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/media_work.hpp"

namespace tiberlin::core {

MediaWork::MediaWork() : tempo_(std::make_unique<TempoAnalysisJobs>()) {}

MediaWork::~MediaWork() { stop_jobs(); }

void MediaWork::stop_jobs() {
    // The writer ends once its channel closes and its queue is written.
    waveform_disk_cache_.reset();
    jobs_.stop_and_join();
    // The playback streams' decoders too: the way out needs no more sound.
    audio::file_stream::stop_decode_threads();
}

void MediaWork::start_caches(const std::optional<std::filesystem::path>& cache_root) {
    std::optional<std::filesystem::path> asset_dir;
    if (cache_root) {
        waveform_cache_dir_ = audio::waveform_cache_dir(*cache_root);
        asset_dir = analysis::analysis_asset_cache_dir(*cache_root);
    }
    analysis_service_ =
        std::make_shared<analysis::AudioAnalysisService>(analysis::kAnalysisMemoryCacheCapacity, std::move(asset_dir));
    replace_waveform_disk_cache();
}

std::function<Result<audio::WaveformDiskCacheWorker>()> MediaWork::disk_cache_writer_start() {
    // On a registry thread: the writer is joined once done, never waited on
    // by whoever drops it. Its writes are background work: at the engine's
    // own priority a save of a long file's waveform held a processor from
    // the threads that carry a trigger to its cue.
    return [dir = waveform_cache_dir_, jobs = &jobs_] {
        return audio::WaveformDiskCacheWorker::spawn_with_cache_dir(dir, [jobs](std::function<void()> body) {
            jobs->start(std::move(body), nullptr, JobPriority::background);
        });
    };
}

void MediaWork::replace_waveform_disk_cache(std::shared_ptr<Result<audio::WaveformDiskCacheWorker>> writer) {
    waveform_disk_cache_.reset();  // the old thread finishes its queue and ends
    Result<audio::WaveformDiskCacheWorker> worker =
        writer ? std::move(*writer) : disk_cache_writer_start()();
    if (!worker) {
        engine_log()->error("{}", worker.error());
        return;
    }
    waveform_disk_cache_.emplace(std::move(*worker));
}

std::shared_ptr<const void> MediaWork::reset_for_new_show(
    std::shared_ptr<Result<audio::WaveformDiskCacheWorker>> writer) {
    // The cached lists were made on the jobs' threads, on their memory
    // pools: freed with the rest, after the engine lock.
    struct OldShowMedia {
        std::unordered_map<std::string, CachedWaveform> waveforms;
        std::shared_ptr<const void> analysis_results;
        std::vector<util::Receiver<RenderedAnalysis>> analysis_renders;
        std::optional<audio::WaveformDiskCacheWorker> disk_cache_writer;
    };
    auto old = std::make_shared<OldShowMedia>();
    old->waveforms = std::exchange(waveform_cache_, {});
    visual_loads_.stop_awaiting_all();
    old->analysis_results = take_analysis_results();
    // Results of the old show's files, rendered for it: never sent.
    old->analysis_renders = std::exchange(pending_analysis_renders_, {});
    // Closing the old writer's channel wakes its thread, which would take
    // the processor from the holder of the lock: closed after it.
    old->disk_cache_writer = std::exchange(waveform_disk_cache_, std::nullopt);
    replace_waveform_disk_cache(std::move(writer));
    return old;
}

}  // namespace tiberlin::core
