#include "diagnostics/logging.hpp"

#include "diagnostics/log_setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "diagnostics/log_format.hpp"
#include "diagnostics/queued_stderr_sink.hpp"
#include "util/thread_owned.hpp"

namespace tiberlin::diagnostics {
namespace {

struct Registry {
    std::mutex mutex;
    bool initialised = false;
    LevelFilter filter;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Every logger writes here; it fans out to standard error and captures.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Standard error, until the log is shut down.
    std::shared_ptr<QueuedStderrSink> console;
};

// Never destroyed: code run by exit-time destructors may still log (to
// nothing, once the log is shut down).
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

LoggingConfig logging_config(std::optional<std::string_view> filter_text,
                             std::optional<std::string_view> no_color) {
    return LoggingConfig{
        .filter = filter_or_default(filter_text),
        .colour = !no_color || no_color->empty(),
    };
}

void init_logging() {
    auto& reg = registry();
    {
        std::lock_guard lock(reg.mutex);
        if (reg.initialised) return;
        reg.initialised = true;
    }
    try {
        const LoggingConfig config = logging_config(env("TIBERLIN_LOG"), env("NO_COLOR"));
        auto console = std::make_shared<QueuedStderrSink>(config.colour, STDERR_FILENO);
        console->set_formatter(std::make_unique<LineFormatter>());
        set_filter(config.filter);
        reg.fan_out->add_sink(console);
        {
            std::lock_guard lock(reg.mutex);
            reg.console = std::move(console);
        }
        // Outside the lock: the logger lookup takes it too.
        spdlog::set_default_logger(spdlog_logger("tiberlin"));
    } catch (...) {
        // Without a log the engine still works; there is nowhere to report this.
    }
}

std::shared_ptr<spdlog::logger> spdlog_logger(std::string_view target) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.fan_out);
    created->set_level(reg.filter.level_for(target));
    reg.loggers.emplace(std::string(target), created);
    return created;
}

namespace {

spdlog::level::level_enum spdlog_level(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return spdlog::level::trace;
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

}  // namespace

Log::Log(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

bool Log::enabled(LogLevel level) const { return logger_->should_log(spdlog_level(level)); }

namespace {

struct HeldLine {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::log_clock::time_point time;
    spdlog::level::level_enum level;
    std::string text;
};

struct ThreadHeldLines {
    int holds = 0;
    std::vector<HeldLine> lines;
};

util::ThreadOwned<ThreadHeldLines> lines_held;
std::atomic<bool> holding{true};

}  // namespace

void set_lines_holding(bool on) { holding.store(on, std::memory_order_relaxed); }

bool hold_lines() {
    if (!holding.load(std::memory_order_relaxed)) return false;
    ++lines_held.get().holds;
    return true;
}

void let_go_of_lines() noexcept {
    ThreadHeldLines* held = lines_held.existing();
    if (held == nullptr || held->holds == 0 || --held->holds > 0) return;
    std::vector<HeldLine> lines = std::exchange(held->lines, {});
    for (const HeldLine& line : lines) {
        try {
            line.logger->log(line.time, spdlog::source_loc{}, line.level,
                             spdlog::string_view_t(line.text.data(), line.text.size()));
        } catch (...) {
            // Only the log's own failure: the line is lost, nothing else.
        }
    }
    // The room serves the thread's next hold, unless writing held lines anew.
    lines.clear();
    if (held->lines.empty()) held->lines.swap(lines);
}

void Log::write(LogLevel level, std::string_view text) const {
    const spdlog::level::level_enum spd_level = spdlog_level(level);
    ThreadHeldLines* held = lines_held.existing();
    if (held != nullptr && held->holds > 0 && level != LogLevel::error && logger_->should_log(spd_level)) {
        try {
            held->lines.push_back({logger_, spdlog::log_clock::now(), spd_level, std::string(text)});
            return;
        } catch (const std::bad_alloc&) {
            // No room to keep it: written now.
        }
    }
    logger_->log(spd_level, spdlog::string_view_t(text.data(), text.size()));
}

void Log::write_made(LogLevel level, std::string&& text) const {
    const spdlog::level::level_enum spd_level = spdlog_level(level);
    ThreadHeldLines* held = lines_held.existing();
    if (held != nullptr && held->holds > 0 && level != LogLevel::error && logger_->should_log(spd_level)) {
        try {
            std::vector<HeldLine>& lines = held->lines;
            // Room first, so that the text is moved only where it stays.
            if (lines.size() == lines.capacity()) lines.reserve(std::max<std::size_t>(16, 2 * lines.capacity()));
            lines.push_back({logger_, spdlog::log_clock::now(), spd_level, std::move(text)});
            return;
        } catch (const std::bad_alloc&) {
            // No room to keep it: written now.
        }
    }
    logger_->log(spd_level, spdlog::string_view_t(text.data(), text.size()));
}

Log logger(std::string_view target) { return Log(spdlog_logger(target)); }

void set_filter(const LevelFilter& filter) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.filter = filter;
    for (const auto& [target, existing] : reg.loggers) {
        existing->set_level(filter.level_for(target));
    }
}

LevelFilter current_filter() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.filter;
}

void flush_log() {
    try {
        registry().fan_out->flush();
    } catch (...) {
        // Nothing is left to report a failing log to.
    }
}

void shutdown_logging() {
    auto& reg = registry();
    std::shared_ptr<QueuedStderrSink> console;
    {
        std::lock_guard lock(reg.mutex);
        console = std::move(reg.console);
    }
    if (!console) return;
    try {
        reg.fan_out->remove_sink(console);
    } catch (...) {
    }
    // The last reference: the sink writes what is queued and joins its thread.
    console.reset();
}

void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    registry().fan_out->add_sink(std::move(sink));
}

void detach_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    registry().fan_out->remove_sink(sink);
}

}  // namespace tiberlin::diagnostics
