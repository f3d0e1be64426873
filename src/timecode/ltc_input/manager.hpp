#pragma once
// The engine's owner of LTC input: the binding, the last known status, and
// the worker that captures when the project's timecode mode and the binding
// call for one. Every operation runs on the thread that holds the engine
// lock and none of them waits for a worker: stopping sets the worker's flag
// and retires its thread, which is joined only once it has finished.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "timecode/ltc_input/capture.hpp"
#include "timecode/ltc_input/worker.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::timecode {

inline constexpr std::string_view kLtcChannelOutOfRange = "LTC input channel is out of range";

class LtcInput {
public:
    struct Options {
        // Where the binding file lives; none: the manager shows the error.
        std::optional<std::filesystem::path> config_dir;
        ltc_input::HostSource host;
        std::shared_ptr<const util::Clock> clock;
        // The body of each worker thread (ltc_input::worker when none); tests
        // put a scripted one in its place.
        std::function<void(ltc_input::WorkerSetup, std::shared_ptr<const std::atomic<bool>>)> worker_body;
        // Rung for the first frame of each lock a worker sends.
        std::shared_ptr<util::Wakeup> on_frame;
    };

    // Reads the binding; a failure shows as state error with the text.
    explicit LtcInput(Options options);
    // Stops the worker and leaves it to end on its own.
    ~LtcInput();
    LtcInput(const LtcInput&) = delete;
    LtcInput& operator=(const LtcInput&) = delete;

    // A new binding in two halves, for a caller that writes the file
    // itself: the file `config` goes to (or why it cannot be written), then,
    // once it is written, the binding taken, which stops the worker (the
    // next update starts one if it is wanted).
    Result<std::filesystem::path> binding_file(const LtcInputConfig& config) const;
    void take_binding(const LtcInputConfig& config);
    // Starts, keeps or stops the worker for the project's settings.
    void update(TimecodeMode mode, TimecodeRate rate);
    // Runs a pass of the worker (unless its thread is in a step of its own),
    // then takes its latest status (unless it is publishing right now) and up
    // to 64 locked frames, oldest first.
    std::vector<ltc_input::LtcFrameEvent> poll();
    // Sets the worker's stop flag and retires it without waiting.
    void stop();

    const LtcInputSummary& summary() const;
    LtcInputSummary& summary();
    // Worker threads that have not been seen to finish (the current one included).
    std::size_t live_workers() const;
    const ltc_input::HostSource& host() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tiberlin::timecode
