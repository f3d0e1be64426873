/*
 * Logging threads append records through sink_it_ and a test reads them back, both under the
 * mutex_ inherited from spdlog's base_sink.
 */
#include "support/capture_sink.hpp"

#include "diagnostics/log_setup.hpp"

namespace tiberlin::diagnostics {

// Returns a copy, so the caller can walk it while other threads keep logging.
std::vector<CapturedRecord> CaptureSink::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

bool CaptureSink::contains(Level level, std::string_view message_part) {
    std::lock_guard lock(mutex_);
    for (const auto& record : records_) {
        // Levels must be equal: an error record does not satisfy a search for warn.
        if (record.level == level && record.message.find(message_part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// msg only views the name and text, so both are copied to outlive the call.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
    // base_sink holds mutex_ here.
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size()), msg.time});
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { attach_sink(sink_); }

ScopedCapture::~ScopedCapture() { detach_sink(sink_); }

}  // namespace tiberlin::diagnostics
