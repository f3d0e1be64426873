#include "outputs/http/request_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "outputs/http/curl_transfer.hpp"
#include "outputs/http/http_client.hpp"

namespace tiberlin::outputs::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tiberlin::outputs::http";
constexpr std::string_view kThreadName = "http-requests";
// The longest the thread sleeps in one wait; new requests and shutdown wake
// it at once.
constexpr int kPollMs = 1000;

std::string queue_timeout_text(std::uint64_t timeout_ms) {
    return fmt::format("HTTP request failed: timed out after {} ms waiting to be sent", timeout_ms);
}

struct Queued {
    HttpRequest request;
    util::Sender<HttpRequestResult> result;
    Clock::time_point deadline;
};

struct Active {
    std::unique_ptr<CurlTransfer> transfer;
    util::Sender<HttpRequestResult> result;
};

}  // namespace

struct HttpRequestService::State {
    Limits limits;
    WorkerStart start;

    mutable std::mutex mutex;  // guards what follows, and `multi`'s life
    bool curl_set_up = false;  // by the first worker thread (set_up_curl)
    bool curl_initialised = false;
    CURLM* multi = nullptr;   // none until then, or when libcurl could not be set up
    std::string unavailable;  // why, then
    std::deque<Queued> queue;
    bool stopping = false;
    bool worker_running = false;
    std::thread worker;

    // The worker thread's alone.
    std::unordered_map<CURL*, Active> active;

    bool set_up_curl();
    Result<void> ensure_worker();
    void run();
    void loop();
    void begin(Queued queued);
    void collect_finished();
    bool has_waiting_work();
    void abort_active(const std::string& reason);
};

// libcurl is set up by the first worker thread, not when the service is
// built: its global set-up loads and initialises the TLS libraries, tens of
// milliseconds of CPU that an engine sending no HTTP request never needs, and
// on this thread it holds neither the engine lock nor a submitter. A failure
// is final, as it was when the set-up came first. False when there is no
// multi handle to drive.
bool HttpRequestService::State::set_up_curl() {
    {
        std::lock_guard lock(mutex);
        if (curl_set_up) return multi != nullptr;
    }
    const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* made = init == CURLE_OK ? curl_multi_init() : nullptr;
    std::string failure;
    if (init != CURLE_OK) {
        failure = fmt::format("Failed to build HTTP client: {}", curl_easy_strerror(init));
    } else if (made == nullptr) {
        failure = "Failed to build HTTP client: curl_multi_init failed";
    }
    if (made == nullptr) diagnostics::logger(kLogTarget)->error("{}", failure);
    std::lock_guard lock(mutex);
    curl_set_up = true;
    curl_initialised = init == CURLE_OK;
    multi = made;
    unavailable = std::move(failure);
    return multi != nullptr;
}

Result<void> HttpRequestService::State::ensure_worker() {
    if (worker_running) return {};
    if (worker.joinable()) worker.join();  // one that ended after a failure
    std::string reason;
    try {
        worker = start([this] { run(); });
        worker_running = true;
        return {};
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    std::string text = fmt::format("Failed to start HTTP request thread: {}", reason);
    diagnostics::logger(kLogTarget)->error("{}", text);
    return fail(std::move(text));
}

void HttpRequestService::State::run() {
    name_this_thread(std::string(kThreadName));
    std::string reason(kHttpCancelledText);
    if (!set_up_curl()) {
        // Logged by the set-up; the requests that came meanwhile fail with it.
        std::lock_guard lock(mutex);
        reason = unavailable;
    } else {
        try {
            loop();
        } catch (const std::exception& error) {
            reason = fmt::format("HTTP request failed: {}", error.what());
        } catch (...) {
            reason = "HTTP request failed: unknown error";
        }
        if (reason != kHttpCancelledText)
            diagnostics::logger(kLogTarget)->error("HTTP request thread ended: {}", reason);
    }
    try {
        abort_active(reason);
    } catch (...) {
        // Nothing more can be reported; the senders go with their records.
    }
    std::deque<Queued> waiting;
    {
        // In one step with the flag, so that a request submitted meanwhile
        // is either failed here or starts a new thread.
        std::lock_guard lock(mutex);
        waiting.swap(queue);
        worker_running = false;
    }
    try {
        for (auto& queued : waiting) (void)queued.result.send(fail(reason));
    } catch (...) {
    }
}

void HttpRequestService::State::loop() {
    for (;;) {
        std::vector<Queued> taken;
        std::vector<Queued> expired;
        Clock::time_point next_deadline = Clock::time_point::max();
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            while (active.size() + taken.size() < limits.max_active && !queue.empty()) {
                taken.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            // Requests still waiting end with their time-out, not when a
            // slot comes free.
            const Clock::time_point now = Clock::now();
            for (auto it = queue.begin(); it != queue.end();) {
                if (it->deadline <= now) {
                    expired.push_back(std::move(*it));
                    it = queue.erase(it);
                } else {
                    next_deadline = std::min(next_deadline, it->deadline);
                    ++it;
                }
            }
        }
        for (auto& queued : expired) {
            (void)queued.result.send(fail(queue_timeout_text(queued.request.timeout_ms)));
        }
        for (auto& queued : taken) begin(std::move(queued));

        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            throw std::runtime_error(curl_multi_strerror(code));
        }
        collect_finished();
        if (has_waiting_work()) continue;  // slots came free for queued requests

        int wait_ms = kPollMs;
        if (next_deadline != Clock::time_point::max()) {
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(until, 0, kPollMs));
        }
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); code != CURLM_OK) {
            throw std::runtime_error(curl_multi_strerror(code));
        }
    }
}

void HttpRequestService::State::begin(Queued queued) {
    const HttpRequest& r = queued.request;
    auto transfer = prepare_transfer(r.url, r.method, r.headers, r.body, r.timeout_ms);
    if (!transfer) {
        (void)queued.result.send(fail(std::move(transfer.error())));
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(queued.deadline - Clock::now());
    if (left.count() <= 0) {
        (void)queued.result.send(fail(queue_timeout_text(r.timeout_ms)));
        return;
    }
    CURL* easy = (*transfer)->easy.get();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
        (void)queued.result.send(fail(fmt::format("HTTP request failed: {}", curl_multi_strerror(code))));
        return;
    }
    active.emplace(easy, Active{std::move(*transfer), std::move(queued.result)});
}

void HttpRequestService::State::collect_finished() {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode done = message->data.result;  // `message` ends with the removal below
        const auto found = active.find(easy);
        if (found == active.end()) continue;
        Active finished = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi, easy);
        (void)finished.result.send(transfer_outcome(*finished.transfer, done));
    }
}

bool HttpRequestService::State::has_waiting_work() {
    std::lock_guard lock(mutex);
    return stopping || (!queue.empty() && active.size() < limits.max_active);
}

void HttpRequestService::State::abort_active(const std::string& reason) {
    for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(multi, easy);
        (void)transfer.result.send(fail(reason));
    }
    active.clear();
}

HttpRequestService::HttpRequestService()
    : HttpRequestService(Limits{}, [](std::function<void()> job) { return std::thread(std::move(job)); }) {}

HttpRequestService::HttpRequestService(Limits limits, WorkerStart start) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.limits = limits;
    s.limits.max_active = std::max<std::size_t>(s.limits.max_active, 1);
    s.start = std::move(start);
}

HttpRequestService::~HttpRequestService() { shutdown(); }

void HttpRequestService::submit(HttpRequest request, util::Sender<HttpRequestResult> result) {
    State& s = *state_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
    std::optional<std::string> refused;
    if (auto valid = validate_http_config(request.url, request.method, request.headers, request.timeout_ms); !valid) {
        (void)result.send(fail(std::move(valid.error())));  // before its time-out could be taken for a wait
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            refused = std::string(kHttpCancelledText);
        } else if (s.curl_set_up && s.multi == nullptr) {
            refused = s.unavailable;
        } else if (s.queue.size() >= s.limits.max_queued) {
            refused = fmt::format("HTTP request failed: request queue full ({} waiting)", s.limits.max_queued);
            diagnostics::logger(kLogTarget)->warn("{}", *refused);
        } else if (auto started = s.ensure_worker(); !started) {
            refused = std::move(started.error());
        } else {
            s.queue.push_back(Queued{std::move(request), std::move(result), deadline});
            // Before libcurl is set up the worker finds the request when it starts.
            if (s.multi != nullptr) curl_multi_wakeup(s.multi);
        }
    }
    if (refused) (void)result.send(fail(std::move(*refused)));
}

void HttpRequestService::shutdown() {
    State& s = *state_;
    std::thread worker;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        s.stopping = true;
        worker = std::move(s.worker);
        if (s.multi != nullptr) curl_multi_wakeup(s.multi);
    }
    if (worker.joinable()) worker.join();
    std::lock_guard lock(s.mutex);
    for (auto& queued : s.queue) (void)queued.result.send(fail(std::string(kHttpCancelledText)));
    s.queue.clear();
    if (s.multi != nullptr) curl_multi_cleanup(s.multi);
    s.multi = nullptr;
    if (s.curl_initialised) curl_global_cleanup();
    s.curl_initialised = false;
}

}  // namespace tiberlin::outputs::http
