#pragma once

// Log records kept in memory, for tests that assert something was logged:
//
//   diagnostics::ScopedCapture capture;
//   run_the_code();
//   EXPECT_TRUE(capture->contains(Level::warn, "was poisoned"));
//
// A capture sees the records that pass the loggers' filter, from every thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "diagnostics/log_filter.hpp"

namespace tiberlin::diagnostics {

struct CapturedRecord {
    Level level;
    std::string target;
    std::string message;
    std::chrono::system_clock::time_point time{};  // when it was written
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedRecord> records();
    // Whether a record at `level` has a message containing `message_part`.
    bool contains(Level level, std::string_view message_part);
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<CapturedRecord> records_;
};

// Attaches a fresh CaptureSink to every logger for its lifetime.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    CaptureSink* operator->() const noexcept { return sink_.get(); }
    CaptureSink& operator*() const noexcept { return *sink_; }

private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace tiberlin::diagnostics
