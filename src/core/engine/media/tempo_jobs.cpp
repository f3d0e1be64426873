// The engine's side of beat-grid and first-beat analyses: the requests, the
// caps that give way to the show, waiting requests, cancellation, and the
// tick's collection of what the threads sent. Runs under the engine lock and
// never waits on a thread or on the disk: the tick takes each result's file
// version as its thread read it, and a request's is read before, with the
// lock let go.

#include "core/engine/media/tempo_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/analysis_jobs.hpp"
#include "core/engine/media/job_messages.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using analysis::bpm_analysis::BpmReference;

// The reply is a single-key object. "running" and "started" leave the answer to later events,
// while "completed" is returned only after the stored suggestion's event has gone out.
json::Value tempo_status(const char* status) { return json::Value(json::Value::Object{{"status", status}}); }

// The finite test turns away NaN and both infinities; the second turns away 0 and negative tempos.
bool valid_tempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

// The cue's audio file, or why a tempo analysis cannot be asked for.
Result<std::string> tempo_cue_file(const Engine& engine, const cue::CueId& cue_id) {
    // The checks go from the cue to its file, so the first one that fails gives the reason. The
    // path is returned as a copy, so callers do not depend on the cue's own string afterwards.
    const cue::Cue* cue = engine.get_cue(cue_id);
    if (!cue) return fail("Cue not found");
    if (cue->cue_type != cue::CueType::audio) return fail("Cue is not an audio cue");
    if (!cue->file_path || cue->file_path->empty()) return fail("Cue has no audio file");
    return *cue->file_path;
}

// The file's version: the request's look when it was of this file, else
// read here.
std::optional<TempoFileVersion> tempo_version_now(const std::string& path, const TempoFileLook* looked) {
    // The look was taken before the engine lock, and the cue may have been given another file
    // since. Its version therefore counts only when the paths match; otherwise the disk is read
    // here, under the lock.
    return looked && looked->path == path ? looked->version : tempo_file_version(path);
}

// Works on running jobs and waiting requests alike, as both carry a `cue_id`.
template <class Job>
bool has_cue(const std::vector<Job>& jobs, const std::string& cue_id) {
    return std::any_of(jobs.begin(), jobs.end(), [&](const Job& job) { return job.cue_id == cue_id; });
}

// Worked out afresh at each request and each tick, so locking the show or starting playback takes
// effect at the next call.
TempoJobCaps caps_now(const ShowDocument& show, const Playback& playback) {
    return tempo_job_caps(show.show_locked(), playback.playback_active());
}

// An exception escaping an analyser is that job's failure, not the process's end.
template <class Message, class Body>
std::function<void()> guarded_tempo_job(util::Sender<Message> report, Body body) {
    // `mutable` lets the body move its inputs out when it runs, so the returned function is good
    // for one run only. `report` is a sender of its own, still usable in the handler after the
    // body has given its inputs away.
    return [report = std::move(report), body = std::move(body)]() mutable {
        try {
            body();
        } catch (const std::exception& error) {
            engine_log()->error("[tempo] analysis thread failed: {}", error.what());
            (void)report.send(TempoJobFailed{fmt::format("Analysis failed: {}", error.what())});
        }
    };
}

// Reads what each job has sent without ending those still at work: unfinished jobs go back into
// `jobs` in their old order, ended ones leave it. A finished job travels whole with its result,
// because the caller still needs its file path, generation and the question it was asked; failures
// and cancellations need only the cue id.
template <class Suggestion, class Job>
TempoJobResults<Job, Suggestion> drain_tempo_jobs(std::vector<Job>& jobs) {
    TempoJobResults<Job, Suggestion> out;
    std::vector<Job> still;
    still.reserve(jobs.size());
    for (Job& job : jobs) {
        const bool ended = take_job_messages(job.receiver, [&](auto& result) {
            if (auto* progress = std::get_if<TempoJobProgress>(&result)) {
                out.progress.emplace_back(job.cue_id, std::move(*progress));
                // False means the job has not ended, so one pass can collect several stages of the
                // same job, for example "cache_lookup" and "onset", before its result.
                return false;
            }
            if (auto* done = std::get_if<TempoJobDone<Suggestion>>(&result)) {
                // The result is moved to a local first, since the next line moves the whole job
                // away, including the receiver this message was read from.
                TempoJobDone<Suggestion> kept = std::move(*done);
                out.done.emplace_back(std::move(job), std::move(kept));
            } else if (auto* failed = std::get_if<TempoJobFailed>(&result)) {
                out.failed.emplace_back(job.cue_id, std::move(failed->reason));
            } else {
                out.cancelled.push_back(job.cue_id);
            }
            return true;
        });
        // An ended job may already have been moved into `out.done`, so it must not be touched or
        // put back here.
        if (!ended) still.push_back(std::move(job));
    }
    jobs = std::move(still);
    return out;
}

// The cue's current file when it is still the one the job analysed: a
// suggestion is kept only under the file it was made from.
std::optional<std::string> result_file_of(const Engine& engine, MediaWork& work, const std::string& cue_id,
                                          const std::string& analysed_path) {
    // Looked up again because the cue may have been deleted or changed while the thread worked. A
    // missing cue or one without a file gives nullopt silently; only a change to another file is
    // logged.
    const cue::Cue* cue = engine.get_cue(cue::CueId(cue_id));
    if (!cue || !cue->file_path || cue->file_path->empty()) return std::nullopt;
    if (*cue->file_path != analysed_path) {
        log_after_unlock(work, diagnostics::LogLevel::info, "[tempo] result not kept: cue_id={} now uses another file",
                         cue_id);
        return std::nullopt;
    }
    return *cue->file_path;
}

// Sends what one pass took from the jobs of one kind; `take(job, done)`
// keeps each result before its event goes.
template <class Complete, class Failed, class Cancelled, class Drained, class Take>
void emit_tempo_results(Engine& engine, Drained& drained, Take&& take) {
    // Progress goes before the endings, so a job whose last stages and result arrive in the same
    // pass is still announced in the order it happened.
    for (auto& [cue_id, message] : drained.progress) {
        engine.emit_event(ipc::events::AudioAnalysisProgress{cue_id, std::nullopt, std::move(message.stage),
                                                             std::move(message.message), message.progress});
    }
    for (auto& [job, done] : drained.done) {
        // `take` must run before the event, which moves the suggestion out of `done`. The event
        // goes whether or not `take` kept anything, so a cue that has since changed its file still
        // hears that its analysis ended.
        take(job, done);
        engine.emit_event(Complete{cue::CueId(job.cue_id), std::move(done.suggestion)});
    }
    for (auto& [cue_id, reason] : drained.failed) engine.emit_event(Failed{cue::CueId(cue_id), std::move(reason)});
    for (const std::string& cue_id : drained.cancelled) engine.emit_event(Cancelled{cue::CueId(cue_id)});
}

}  // namespace

// A locked show wins over playback. A cap of 0 starts nothing: requests wait until a later tick
// finds a higher cap. Lowering a cap stops no running job; if two run when it falls from 2 to 1,
// both finish, and the next waiting request starts only when none is left.
TempoJobCaps tempo_job_caps(bool show_locked, bool playback_active) {
    if (show_locked) return {0, 0};
    if (playback_active) return {1, 0};
    return {2, 1};
}

Result<json::Value> Engine::beat_grid_analyze(const cue::CueId& cue_id, const std::optional<BpmReference>& reference,
                                              const TempoFileLook* looked) {
    auto path = tempo_cue_file(*this, cue_id);
    if (!path) return fail(std::move(path.error()));
    // Checked before the stored result, and true for a waiting request as well, so asking again
    // never queues the same cue twice.
    if (media().beat_grid_running(cue_id.text)) return tempo_status("running");
    // A stored suggestion answers only the same question about the same file version.
    if (const StoredBeatGrid* stored = media().stored_beat_grid(*path); stored && stored->reference == reference) {
        // The version is read only once a stored result fits the question, which spares the look
        // at the disk otherwise. If the file has changed, control falls through to a new analysis.
        if (const auto version = tempo_version_now(*path, looked); stored_is_current(*stored, version)) {
            emit_event(ipc::events::BeatGridAnalysisComplete{cue_id, stored->suggestion});
            try_re_emit_enriched_analysis(*path, cue_id.text, &version);
            return tempo_status("completed");
        }
    }
    // `get_cue` is not checked again, as `tempo_cue_file` has just found this cue under the same
    // lock.
    media().ask_beat_grid(cue_id.text, *path, get_cue(cue_id)->duration_ms, reference,
                          caps_now(show(), playback()).beat_grid);
    // Sent also when the request was only put in the queue. The job's own messages are collected
    // by a later tick, so they cannot overtake this event.
    emit_event(ipc::events::BeatGridAnalysisStarted{cue_id});
    return tempo_status("started");
}

Result<json::Value> Engine::beat_grid_suggest_first_beat(const cue::CueId& cue_id, double bpm,
                                                         const TempoFileLook* looked) {
    auto path = tempo_cue_file(*this, cue_id);
    if (!path) return fail(std::move(path.error()));
    // Comes after the cue checks, so a missing cue is reported before a bad tempo. It also keeps
    // NaN, which equals nothing, away from the comparison with the stored tempo below.
    if (!valid_tempo(bpm)) return fail("BPM must be a positive number");
    if (media().first_beat_running(cue_id.text)) return tempo_status("running");
    // The stored suggestion of the same file version, asked at the same tempo.
    if (const StoredFirstBeat* stored = media().stored_first_beat(*path); stored && stored->bpm == bpm) {
        if (const auto version = tempo_version_now(*path, looked); stored_is_current(*stored, version)) {
            emit_event(ipc::events::FirstBeatAnalysisComplete{cue_id, stored->suggestion});
            try_re_emit_enriched_analysis(*path, cue_id.text, &version);
            return tempo_status("completed");
        }
    }
    media().ask_first_beat(cue_id.text, *path, bpm, caps_now(show(), playback()).first_beat);
    emit_event(ipc::events::FirstBeatAnalysisStarted{cue_id});
    return tempo_status("started");
}

void Engine::beat_grid_cancel_analysis(const cue::CueId& cue_id) {
    // Cancelling removes the job and its receiver, so the thread's own cancellation message is not
    // collected by the tick. The event below is the one that announces it, and it goes even when
    // nothing was running.
    media().cancel_beat_grid(cue_id.text);
    emit_event(ipc::events::BeatGridAnalysisCancelled{cue_id});
}

void Engine::beat_grid_cancel_first_beat_suggestion(const cue::CueId& cue_id) {
    media().cancel_first_beat(cue_id.text);
    emit_event(ipc::events::FirstBeatAnalysisCancelled{cue_id});
}

void Engine::process_pending_beat_grid_jobs() {
    // Collecting also starts waiting requests, which is why the current cap is passed in.
    BeatGridJobResults drained = media().take_beat_grid_results(caps_now(show(), playback()).beat_grid);
    emit_tempo_results<ipc::events::BeatGridAnalysisComplete, ipc::events::BeatGridAnalysisFailed,
                       ipc::events::BeatGridAnalysisCancelled>(*this, drained, [&](const auto& job, const auto& done) {
        const auto& [suggestion, version] = done;
        if (auto path = result_file_of(*this, media(), job.cue_id, job.file_path)) {
            // Without a version a later request could not tell whether the file had changed, so
            // the suggestion is announced but not stored.
            if (version)
                media().keep_beat_grid(*path,
                                       StoredBeatGrid{suggestion, version->size, version->modified_ms, job.reference});
            try_re_emit_enriched_analysis(*path, job.cue_id, &version);
        }
    });
}

void Engine::process_pending_first_beat_jobs() {
    // Follows the same path as the beat-grid intake, but the stored entry carries the tempo asked
    // for in place of the reference.
    FirstBeatJobResults drained = media().take_first_beat_results(caps_now(show(), playback()).first_beat);
    emit_tempo_results<ipc::events::FirstBeatAnalysisComplete, ipc::events::FirstBeatAnalysisFailed,
                       ipc::events::FirstBeatAnalysisCancelled>(*this, drained, [&](const auto& job, const auto& done) {
        const auto& [suggestion, version] = done;
        if (auto path = result_file_of(*this, media(), job.cue_id, job.file_path)) {
            if (version)
                media().keep_first_beat(*path,
                                        StoredFirstBeat{suggestion, version->size, version->modified_ms, job.bpm});
            try_re_emit_enriched_analysis(*path, job.cue_id, &version);
        }
    });
}

// ---- The media work's side --------------------------------------------------

bool MediaWork::beat_grid_running(const std::string& cue_id) const {
    // Waiting requests count as running: to the asker both are an analysis under way.
    return has_cue(tempo_->pending_beat_grid_jobs, cue_id) || has_cue(deferred_beat_grid_jobs_, cue_id);
}

bool MediaWork::first_beat_running(const std::string& cue_id) const {
    return has_cue(tempo_->pending_first_beat_jobs, cue_id) || has_cue(deferred_first_beat_jobs_, cue_id);
}

const StoredBeatGrid* MediaWork::stored_beat_grid(const std::string& path) const {
    const auto found = tempo_->beat_grid_results.find(path);
    // Points into the stored results, so it must be used before another result is kept for the
    // same path. Null means nothing is stored.
    return found == tempo_->beat_grid_results.end() ? nullptr : &found->second;
}

const StoredFirstBeat* MediaWork::stored_first_beat(const std::string& path) const {
    const auto found = tempo_->first_beat_results.find(path);
    return found == tempo_->first_beat_results.end() ? nullptr : &found->second;
}

void MediaWork::keep_beat_grid(const std::string& path, StoredBeatGrid stored) {
    // One entry per path, whichever cue asked: a result for another reference replaces the former
    // one.
    tempo_->beat_grid_results.insert_or_assign(path, std::move(stored));
}

void MediaWork::keep_first_beat(const std::string& path, StoredFirstBeat stored) {
    // Also one entry per path. Asking at 120, then 128, then 120 again analyses three times,
    // because the second result replaced the first.
    tempo_->first_beat_results.insert_or_assign(path, std::move(stored));
}

// Runs `job` on a thread of its own, made by the registry's starter off the
// engine lock. A thread that cannot start is logged and reported on the
// job's channel as its failure, and a job cancelled before its thread
// started reports its cancellation, so the next tick ends the job like any
// other.
template <class Message>
void MediaWork::start_tempo_thread(std::function<void()> job, const TempoCancelFlag& cancel,
                                   const util::Sender<Message>& report, std::string_view what,
                                   const std::string& cue_id) {
    // Called in place of the job when its thread does not run: a null `failure` means it was
    // cancelled first, otherwise it says why the start failed. `what` and the cue id are captured
    // as strings of their own, so the callback does not rely on the caller's arguments.
    auto not_started = [report, what = std::string(what), cue_id](const std::exception* failure) {
        if (!failure) return (void)report.send(TempoJobCancelled{});
        engine_log()->error("Failed to start {} thread for cue_id={}: {}", what, cue_id, failure->what());
        (void)report.send(TempoJobFailed{fmt::format("Failed to start {} thread: {}", what, failure->what())});
    };
    start_job(tempo_->thread_start, std::move(job), cancel, std::move(not_started));
}

void MediaWork::start_beat_grid_job(const std::string& cue_id, const std::string& path, std::uint64_t duration_ms,
                                    const std::optional<BpmReference>& reference) {
    // The sender is copied to the analysis, to its exception guard and to the start-failure
    // report, so whichever of them ends the job reaches the same receiver.
    auto [sender, receiver] = util::Channel<BeatGridJobResult>::make();
    // Shared between the thread and the pending entry, so the flag outlives whichever lets go of
    // it first.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    BeatGridThreadInputs inputs{path, sender, cancel, analysis_service_, reference, duration_ms};
    auto job =
        guarded_tempo_job(sender, [inputs = std::move(inputs)]() mutable { run_beat_grid_thread(std::move(inputs)); });
    start_tempo_thread(std::move(job), cancel, sender, "beat-grid analysis", cue_id);
    // Listed after the start without losing anything: messages sent meanwhile wait in the channel
    // for the next tick. The generation is the one at the start of the thread, not at the request,
    // and the reference is kept to be stored with the result.
    tempo_->pending_beat_grid_jobs.push_back(
        PendingBeatGridJob{std::move(receiver), cue_id, std::move(cancel), advisory_generation_, path, reference});
}

void MediaWork::start_first_beat_job(const std::string& cue_id, const std::string& path, double bpm) {
    auto [sender, receiver] = util::Channel<FirstBeatJobResult>::make();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    FirstBeatThreadInputs inputs{path, sender, cancel, analysis_service_, bpm};
    auto job =
        guarded_tempo_job(sender, [inputs = std::move(inputs)]() mutable { run_first_beat_thread(std::move(inputs)); });
    start_tempo_thread(std::move(job), cancel, sender, "first-beat analysis", cue_id);
    // The tempo stays with the job because it becomes part of the stored result, against which
    // later requests are compared.
    tempo_->pending_first_beat_jobs.push_back(
        PendingFirstBeatJob{std::move(receiver), cue_id, std::move(cancel), advisory_generation_, path, bpm});
}

void MediaWork::ask_beat_grid(const std::string& cue_id, const std::string& path, std::uint64_t duration_ms,
                              const std::optional<BpmReference>& reference, std::size_t cap) {
    const std::size_t pending = tempo_->pending_beat_grid_jobs.size();
    // With one job pending, a cap of 2 starts this one and a cap of 1 makes it wait. Duplicates
    // are not looked for here; callers have done that. Nor is the queue, so a new request can
    // start ahead of waiting ones if the cap rose since the last tick.
    if (pending < cap) return start_beat_grid_job(cue_id, path, duration_ms, reference);
    deferred_beat_grid_jobs_.push_back(DeferredBeatGridJob{cue_id, path, duration_ms, reference});
    engine_log()->info("[beat-grid] deferred cue_id={} deferred={} pending={} cap={}", cue_id,
                       deferred_beat_grid_jobs_.size(), pending, cap);
}

void MediaWork::ask_first_beat(const std::string& cue_id, const std::string& path, double bpm, std::size_t cap) {
    const std::size_t pending = tempo_->pending_first_beat_jobs.size();
    // Counts first-beat jobs alone; beat-grid analyses have a cap of their own and take no place
    // here.
    if (pending < cap) return start_first_beat_job(cue_id, path, bpm);
    deferred_first_beat_jobs_.push_back(DeferredFirstBeatJob{cue_id, path, bpm});
    engine_log()->info("[first-beat] deferred cue_id={} deferred={} pending={} cap={}", cue_id,
                       deferred_first_beat_jobs_.size(), pending, cap);
}

namespace {

// The cue's running job (its flag raised) and its waiting request go.
template <class Job, class Deferred>
void cancel_tempo_job(std::vector<Job>& pending, std::vector<Deferred>& deferred, const std::string& cue_id) {
    // Raised in a loop of its own, not inside a filter's predicate.
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->cue_id != cue_id) {
            ++it;
            continue;
        }
        // Raised before the entry goes, as the entry holds this side's only handle on the flag.
        // Relaxed order is enough, since the flag passes no other data to the thread.
        it->cancel_flag->store(true, std::memory_order_relaxed);
        // Frees the job's place under the cap at once, although its thread may still run until it
        // next reads the flag.
        it = pending.erase(it);
    }
    std::erase_if(deferred, [&](const Deferred& request) { return request.cue_id == cue_id; });
}

// Results of jobs started before the show last claimed the machine go unsent.
template <class Results>
void drop_stale_results(MediaWork& work, Results& results, std::string_view tag, std::uint64_t current) {
    // Logged in a loop of its own, not inside a filter's predicate.
    for (auto it = results.done.begin(); it != results.done.end();) {
        const auto& job = it->first;
        // A job started in generation 3 whose result arrives in generation 4 is dropped here,
        // before it could be stored or announced. Only finished results are filtered; progress,
        // failures and cancellations pass through.
        if (job.generation == current) {
            ++it;
            continue;
        }
        // Must come before the erase, as `job` refers into the entry being removed.
        log_after_unlock(work, diagnostics::LogLevel::info,
                         "[{}] suppressing stale result for cue_id={} generation={} current={}", tag, job.cue_id,
                         job.generation, current);
        it = results.done.erase(it);
    }
}

// The intake of one kind of job: what the jobs sent, then the waiting
// requests handed to `ask` in order while fewer than `cap` run (a request of
// a cue whose job runs already goes), and the stale results left out.
template <class Suggestion, class Job, class Deferred, class Ask>
TempoJobResults<Job, Suggestion> take_tempo_results(MediaWork& work, std::vector<Job>& pending,
                                                    std::vector<Deferred>& deferred, std::size_t cap,
                                                    std::uint64_t generation, std::string_view tag, Ask&& ask) {
    if (pending.empty() && deferred.empty()) return {};
    // Done before the waiting requests are looked at, so a place freed in this tick is filled in
    // the same tick.
    auto drained = drain_tempo_jobs<Suggestion>(pending);
    // With a cap of 2, one job left running and A, B and C waiting, A starts and the loop stops
    // with B and C still in order. `ask` tests the same cap, which this condition has just found
    // free, so it starts the request rather than queuing it again.
    while (pending.size() < cap && !deferred.empty()) {
        // Moved out first, because erasing the front would destroy the request `ask` still reads.
        Deferred request = std::move(deferred.front());
        deferred.erase(deferred.begin());
        if (has_cue(pending, request.cue_id)) continue;
        ask(request);
    }
    drop_stale_results(work, drained, tag, generation);
    return drained;
}

}  // namespace

void MediaWork::cancel_beat_grid(const std::string& cue_id) {
    cancel_tempo_job(tempo_->pending_beat_grid_jobs, deferred_beat_grid_jobs_, cue_id);
}

void MediaWork::cancel_first_beat(const std::string& cue_id) {
    cancel_tempo_job(tempo_->pending_first_beat_jobs, deferred_first_beat_jobs_, cue_id);
}

BeatGridJobResults MediaWork::take_beat_grid_results(std::size_t cap) {
    return take_tempo_results<analysis::BeatGridSuggestion>(
        *this, tempo_->pending_beat_grid_jobs, deferred_beat_grid_jobs_, cap, advisory_generation_, "beat-grid",
        [&](const DeferredBeatGridJob& request) {
            // Goes through the same entry as a new request, with the cap this tick was given, so
            // both start jobs alike.
            ask_beat_grid(request.cue_id, request.file_path, request.duration_ms, request.reference, cap);
        });
}

FirstBeatJobResults MediaWork::take_first_beat_results(std::size_t cap) {
    return take_tempo_results<analysis::FirstBeatSuggestion>(
        *this, tempo_->pending_first_beat_jobs, deferred_first_beat_jobs_, cap, advisory_generation_, "first-beat",
        [&](const DeferredFirstBeatJob& request) {
            ask_first_beat(request.cue_id, request.file_path, request.bpm, cap);
        });
}

void MediaWork::start_new_advisory_generation() {
    // Running jobs are not stopped and hold their places under the cap until they end; the new
    // number makes `drop_stale_results` discard what they find.
    ++advisory_generation_;
    // Waiting requests have no generation yet. Left in the queue, they would start later under the
    // new one and pass as current.
    deferred_beat_grid_jobs_.clear();
    deferred_first_beat_jobs_.clear();
}

}  // namespace tiberlin::core
