#include "outputs/http/request_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "diagnostics/logging.hpp"
#include "outputs/http/http_client.hpp"

namespace tiberlin::outputs::http {

namespace {

// Linux keeps 15 bytes of a thread name.
constexpr std::size_t kThreadNameBytes = 15;

void run_request(const HttpRequest& request, const util::Sender<HttpRequestResult>& result,
                 const std::stop_token& cancel) {
    HttpRequestResult outcome = fail("HTTP request failed: unknown error");
    try {
        outcome = send_http_request(request.url, request.method, request.headers, request.body, request.timeout_ms,
                                    cancel);
    } catch (const std::exception& error) {
        outcome = fail(fmt::format("HTTP request failed: {}", error.what()));
    } catch (...) {
    }
    (void)result.send(std::move(outcome));  // a receiver that is gone drops it
}

}  // namespace

void name_this_thread(const std::string& name) {
#if defined(__APPLE__)
    pthread_setname_np(name.c_str());
#else
    pthread_setname_np(pthread_self(), name.c_str());
#endif
}

std::string http_trigger_thread_name(std::string_view mapping_id) {
    std::string name = fmt::format("http-trigger-{}", mapping_id);
    if (name.size() > kThreadNameBytes) {
        std::size_t cut = kThreadNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
        name.resize(cut);
    }
    return name;
}

void spawn_http_request(HttpRequest request, util::Sender<HttpRequestResult> result,
                        std::optional<std::string> thread_name, const ThreadStart& start, std::stop_token cancel) {
    // The job holds a sender of its own; `result` stays here to report a
    // start that fails.
    auto job = [request = std::move(request), job_result = result, name = std::move(thread_name),
                cancel = std::move(cancel)] {
        if (name) name_this_thread(*name);
        run_request(request, job_result, cancel);
    };
    try {
        start(std::move(job));
    } catch (const std::exception& error) {
        const std::string text = fmt::format("Failed to start HTTP request thread: {}", error.what());
        diagnostics::logger("tiberlin::outputs::http")->error("{}", text);
        (void)result.send(fail(text));
    }
}

struct HttpRequestThreads::Owned {
    std::atomic<bool> finished{false};
    std::thread thread;
};

HttpRequestThreads::HttpRequestThreads() = default;

HttpRequestThreads::~HttpRequestThreads() {
    cancel_.request_stop();
    for (auto& owned : threads_) owned->thread.join();
}

void HttpRequestThreads::start(std::function<void()> job) {
    // Those that have ended are joined without waiting, in a loop of their
    // own rather than inside a filter's predicate.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!(*it)->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = threads_.erase(it);
    }
    auto owned = std::make_unique<Owned>();
    threads_.reserve(threads_.size() + 1);  // nothing can fail once the thread runs
    owned->thread = std::thread([job = std::move(job), &finished = owned->finished] {
        job();
        finished.store(true, std::memory_order_release);
    });
    threads_.push_back(std::move(owned));
}

}  // namespace tiberlin::outputs::http
