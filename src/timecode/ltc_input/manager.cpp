/*
 * Keeps the LTC worker thread in step with the timecode mode, the rate and the binding. update()
 * compares what is wanted with what the current worker was started for, and replaces the worker
 * when they differ; poll() then runs the tick's pass, copies the shared summary and drains the
 * frame channel. stop() only signals a worker and sets it aside as retired, and a new one is not
 * started while a retired one still runs. State has no lock of its own, so calls must come from
 * one thread at a time.
 */
#include "timecode/ltc_input/manager.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/logging.hpp"
#include "timecode/ltc_input/binding.hpp"
#include "util/joiner.hpp"

namespace tiberlin::timecode {

namespace {

constexpr std::string_view kLogTarget = "tiberlin::timecode::ltc_input";

// A std::thread cannot tell whether its function has returned, so the worker sets `finished` as
// its last step and the owner checks it before joining.
struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;

    bool done() const { return finished->load(std::memory_order_acquire); }
};

// The settings a worker was started with; while they compare equal, update() leaves it running.
struct RunningKey {
    LtcInputConfig config;
    TimecodeRate rate;
    bool operator==(const RunningKey&) const = default;
};

}  // namespace

struct LtcInput::State {
    Options options;
    LtcInputSummary summary;
    std::optional<util::Receiver<ltc_input::LtcFrameEvent>> frames;
    std::vector<WorkerThread> retired;
    std::optional<RunningKey> running_key;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    // The current worker's: rung with its stop flag, so it ends at once.
    std::shared_ptr<util::Doorbell> bell;
    std::shared_ptr<ltc_input::SharedSummary> shared;
    std::optional<WorkerThread> worker;

    void drop_finished_workers() {
        // Joined in a loop of their own, not inside a filter's predicate.
        for (auto it = retired.begin(); it != retired.end();) {
            if (!it->done()) {
                ++it;
                continue;
            }
            // It has returned: joining cannot wait.
            if (it->thread.joinable()) it->thread.join();
            it = retired.erase(it);
        }
    }

    bool retired_running() const {
        return std::ranges::any_of(retired, [](const WorkerThread& w) { return !w.done(); });
    }
};

// Starts no worker. If the binding cannot be loaded, the default one stays in the summary beside
// the error.
LtcInput::LtcInput(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    if (!state_->options.clock) state_->options.clock = std::make_shared<util::SystemClock>();
    if (!state_->options.worker_body) state_->options.worker_body = ltc_input::worker;
    LtcInputSummary& s = state_->summary;
    s.state = LtcInputState::disabled;
    s.configured_rate = TimecodeRate::fps25;
    auto path = ltc_input::config_path(state_->options.config_dir);
    // A missing path is turned into a load error, so both failures end in the same branch.
    auto loaded = path ? ltc_input::load_config_at(*path) : Result<LtcInputConfig>(fail(std::move(path.error())));
    if (loaded) {
        s.config = std::move(*loaded);
    } else {
        s.last_error = std::move(loaded.error());
        s.state = LtcInputState::error;
    }
}

LtcInput::~LtcInput() {
    // Puts the current worker among the retired, so the wait below, at most 50 * 5 ms = 250 ms,
    // covers it too.
    stop();
    // A stopped worker ends within a pass: give it a moment to be joined;
    // one stuck in the platform is left for the process to join.
    for (int i = 0; i < 50 && state_->retired_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& w : state_->retired) {
        if (!w.thread.joinable()) continue;
        if (w.done()) {
            w.thread.join();
        } else {
            // Destroying a std::thread that is still joinable ends the process, so the handle has
            // to be given away.
            util::adopt_late_thread(std::move(w.thread));
        }
    }
}

Result<std::filesystem::path> LtcInput::binding_file(const LtcInputConfig& config) const {
    // Channels count from 0, so 255 is the last one accepted.
    if (config.channel >= 256) return fail(std::string(kLtcChannelOutOfRange));
    return ltc_input::config_path(state_->options.config_dir);
}

// Changes only what is held in memory. Forgetting the running key lets the next update() start a
// worker even for an identical binding.
void LtcInput::take_binding(const LtcInputConfig& config) {
    stop();
    state_->running_key.reset();
    state_->summary.config = config;
    state_->summary.last_error.reset();
}

void LtcInput::update(TimecodeMode mode, TimecodeRate rate) {
    State& st = *state_;
    st.drop_finished_workers();
    if (mode != TimecodeMode::external_ltc || !st.summary.config.enabled) {
        stop();
        // Without this, switching back on with the same settings would match the old key and start
        // nothing.
        st.running_key.reset();
        st.summary.state = LtcInputState::disabled;
        return;
    }
    if (!st.summary.config.device_fingerprint) {
        st.summary.state = LtcInputState::no_device;
        return;
    }
    RunningKey wanted{st.summary.config, rate};
    if (st.running_key == wanted) return;
    stop();
    // Two workers never capture at once: the next update starts this one.
    if (st.retired_running()) return;

    // Set before the thread is created: if that fails, later updates with the same settings return
    // early and the error stays on show instead of a new attempt at every update.
    st.running_key = wanted;
    LtcInputSummary fresh;
    fresh.config = st.summary.config;
    fresh.configured_rate = rate;
    fresh.state = LtcInputState::locking;
    st.summary = fresh;
    auto shared = std::make_shared<ltc_input::SharedSummary>();
    // poll() copies the shared summary over the local one, so it has to start out the same.
    shared->summary = fresh;
    // A flag for each worker: reusing one would call off the stop of a worker still ending.
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = util::BoundedChannel<ltc_input::LtcFrameEvent>::make(ltc_input::kFrameChannelCapacity);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto bell = std::make_shared<util::Doorbell>();
    ltc_input::WorkerSetup setup{st.summary.config, rate, st.options.host,    std::move(sender), shared,
                                 st.options.clock,  bell, st.options.on_frame};
    try {
        std::thread thread([body = st.options.worker_body, setup = std::move(setup),
                            stop = std::shared_ptr<const std::atomic<bool>>(stop_flag), finished]() mutable {
            try {
                body(std::move(setup), std::move(stop));
            } catch (...) {
                // A worker that fails ends; the status it last published stays.
            }
            // Outside the inner try, so it is reached after an exception as well; otherwise the
            // worker would look alive for good and block its successors.
            finished->store(true, std::memory_order_release);
        });
        st.worker = WorkerThread{std::move(thread), std::move(finished)};
    } catch (const std::system_error& e) {
        // Nothing captures: say so instead of showing a lock being sought.
        diagnostics::logger(kLogTarget)->error("Failed to start the LTC input worker: {}", e.what());
        st.summary.state = LtcInputState::error;
        st.summary.last_error = fmt::format("Failed to start the LTC input worker: {}", e.what());
        return;
    }
    // Kept only once the thread runs. After a failed start these stay empty, as stop() left them,
    // and poll() returns no frames.
    st.frames.emplace(std::move(receiver));
    st.stop_flag = std::move(stop_flag);
    st.bell = std::move(bell);
    st.shared = std::move(shared);
}

std::vector<ltc_input::LtcFrameEvent> LtcInput::poll() {
    State& st = *state_;
    if (st.shared) {
        // The frames come through the tick's own pass, not a wake of the
        // worker for each.
        ltc_input::tick_pass(*st.shared);
        // Does not wait for the mutex: if it is held, the previous summary stands until the next
        // poll.
        std::unique_lock lock(st.shared->mutex, std::try_to_lock);
        if (lock.owns_lock()) st.summary = st.shared->summary;
    }
    std::vector<ltc_input::LtcFrameEvent> frames;
    if (!st.frames) return frames;
    // Bounded by the channel's capacity, so frames sent meanwhile cannot keep the loop going.
    for (std::size_t i = 0; i < ltc_input::kFrameChannelCapacity; ++i) {
        auto frame = st.frames->try_recv();
        if (!frame) break;
        frames.push_back(std::move(*frame));
    }
    return frames;
}

void LtcInput::stop() {
    State& st = *state_;
    // Set before the bell rings, so the woken worker finds it.
    if (st.stop_flag) st.stop_flag->store(true, std::memory_order_seq_cst);
    if (st.bell) st.bell->ring();
    st.stop_flag.reset();
    st.bell.reset();
    if (st.worker) {
        // Not joined here, as the worker may still be inside a platform call; update() or the
        // destructor joins it later.
        st.retired.push_back(std::move(*st.worker));
        st.worker.reset();
    }
    // Frames not yet polled are dropped with the receiver.
    st.frames.reset();
    st.shared.reset();
    st.summary.capture_active = false;
}

const LtcInputSummary& LtcInput::summary() const { return state_->summary; }
LtcInputSummary& LtcInput::summary() { return state_->summary; }

// Counts retired workers that have not returned; one that has finished but is not yet joined does
// not count.
std::size_t LtcInput::live_workers() const {
    std::size_t live = state_->worker && !state_->worker->done() ? 1 : 0;
    for (const auto& w : state_->retired) live += w.done() ? 0 : 1;
    return live;
}

const ltc_input::HostSource& LtcInput::host() const { return state_->options.host; }

}  // namespace tiberlin::timecode
