#pragma once
// The webhook listener: a small HTTP/1.1 server on one thread that accepts
// any method on any path and turns each request into one candidate. At most
// 32 connections at once, each for at most 5 s: a connection beyond them
// takes the place of the one idle the longest. Bodies up to 64 KiB (a
// larger one gets 413 and no candidate). A request whose Origin names
// another site than the listener's host (a web page's) gets 403 and no
// candidate. Every other request is answered 200 with an empty body once the
// sink has it. An accept that fails for want of
// descriptors or memory is tried again 100 ms later.
//
// Boost.Asio and Beast stay inside http.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "inputs/candidate_sink.hpp"
#include "util/result.hpp"

namespace tiberlin::inputs {

inline constexpr std::size_t kWebhookBodyLimit = 65536;
inline constexpr std::size_t kWebhookMaxConnections = 32;
inline constexpr std::chrono::seconds kWebhookConnectionLimit{5};
inline constexpr std::size_t kWebhookSummaryChars = 120;

class HttpInputListener {
public:
    // Binds at once (a bind failure comes back here: "HTTP bind address must
    // be an IP address", "HTTP input bind failed: {}"); serving happens on
    // the listener's own thread.
    static Result<std::unique_ptr<HttpInputListener>> start_bound(std::string_view bind_address, std::uint16_t port,
                                                                  CandidateSink sink);

    // Stops at once, cancelling every connection.
    ~HttpInputListener();
    // Asks the thread to stop without waiting for it: it ends as this goes.
    // Until then a start on the same port takes its socket over.
    void cancel();
    HttpInputListener(const HttpInputListener&) = delete;
    HttpInputListener& operator=(const HttpInputListener&) = delete;

    const std::string& bound_address() const { return bound_address_; }
    std::uint16_t bound_port() const { return bound_port_; }

private:
    HttpInputListener() = default;

    std::string bound_address_;
    std::uint16_t bound_port_ = 0;
    std::shared_ptr<std::atomic<bool>> running_;
    // Asks the serving thread to close everything and end its run.
    std::function<void()> stop_serving_;
    std::thread thread_;
    int fd_ = -1;  // the thread's listening socket
    std::shared_ptr<const void> port_kept_;
};

// The number a request carries for a fader: the `value` parameter of the
// query, else the numeric member "value" of a JSON object body; held to
// 0..1. None without one.
std::optional<double> webhook_value(std::string_view target, std::string_view body);

// The body as UTF-8 with each ill-formed sequence replaced by U+FFFD, cut
// to its first `max_chars` characters.
std::string body_summary(std::string_view body, std::size_t max_chars);

// The candidate of one request: `method` lower-cased, `target` as received
// with each ill-formed UTF-8 sequence made U+FFFD (the identity too), `peer`
// as "address:port" ("[::1]:port" for IPv6).
triggers::TriggerInboxCandidate webhook_candidate(std::string_view method, std::string_view target,
                                                  std::string_view body, std::string_view peer,
                                                  const util::Clock& clock);

}  // namespace tiberlin::inputs
