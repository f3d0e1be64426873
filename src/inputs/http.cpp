#include "inputs/http.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <list>
#include <mutex>
#include <system_error>

#include "diagnostics/logging.hpp"
#include "inputs/matcher.hpp"
#include "inputs/ports_let_go.hpp"
#include "json/json.hpp"
#include "util/ascii.hpp"
#include "util/os_error.hpp"
#include "util/request_origin.hpp"
#include "util/utf8.hpp"

namespace tiberlin::inputs {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// How long an accept that failed for want of descriptors or memory waits
// before it tries again: connections closing meanwhile free what it needs.
constexpr auto kAcceptRetry = 100ms;
constexpr std::string_view kTooLarge = "Webhook body exceeds 64 KiB or could not be read";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kCrossSite = "Requests from web pages of other sites are refused";

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// How long ago the connection's last bytes came in, by the kernel's record
// (to the millisecond): read right after a request, when it arrived. A
// listener held up reads the requests that waited late, and two presses
// are told apart by when they came, not when they are read. Zero where the
// kernel does not tell.
std::chrono::nanoseconds since_last_bytes(int fd) {
#if defined(TCP_INFO)
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size >= offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) {
        return std::chrono::milliseconds(info.tcpi_last_data_recv);
    }
#else
    (void)fd;
#endif
    return {};
}

std::error_code to_std(const boost::system::error_code& ec) {
    return std::error_code(ec.value(), ec.category() == boost::system::system_category() ? std::system_category()
                                                                                         : std::generic_category());
}

class Session;

// What the listener thread owns; only that thread touches it.
struct ServeState {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::shared_ptr<std::atomic<bool>> running;
    std::mutex sink_mutex;  // shared by every request of this listener
    std::optional<CandidateSink> sink;
    std::list<std::weak_ptr<Session>> sessions;
    asio::steady_timer accept_retry{io};
    // Keeps the thread's run going until the stop.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    bool is_running() const { return running->load(std::memory_order_acquire); }
};

// One connection: requests read and answered in turn until the peer closes,
// an error, the connection's 5 s or a stop.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ServeState& state, tcp::socket socket, std::string peer)
        : state_(state), stream_(std::move(socket)), peer_(std::move(peer)) {
        beast::error_code error;
        const auto local = stream_.socket().local_endpoint(error);
        if (!error) local_address_ = local.address().to_string();
    }

    void start() {
        // One deadline for the connection's whole life.
        stream_.expires_after(kWebhookConnectionLimit);
        read_header();
    }

    // Since when the connection has done nothing: the last time a read or a
    // write of it completed, or its accept.
    std::chrono::steady_clock::time_point last_active() const { return last_active_; }
    bool closed() const { return closed_; }

    void close() {
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();  // the socket and its time limit
    }

private:
    void read_header() {
        parser_.emplace();
        parser_->body_limit(kWebhookBodyLimit);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        touch();
        if (ec == bhttp::error::body_limit) return reply(bhttp::status::payload_too_large, kTooLarge, false);
        if (ec || !state_.is_running()) return close();
        const auto& request = parser_->get();
        // A browser lets any web page send a simple request anywhere; the
        // page's site in Origin tells it from a controller, which sends none.
        if (const auto field = request[bhttp::field::origin]; !field.empty()) {
            const std::string_view origin(field.data(), field.size());
            if (!util::origin_is_own_host(origin, local_address_)) {
                diagnostics::logger("tiberlin::inputs::http")
                    ->debug("Webhook request refused: Origin {} is another site", origin);
                return reply(bhttp::status::forbidden, kCrossSite, false);
            }
        }
        auto expect = request[bhttp::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                  if (e || !self->state_.is_running()) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        touch();
        // The time limit or a stop drops the connection where it is.
        if (ec == beast::error::timeout || ec == asio::error::operation_aborted || !state_.is_running()) return close();
        if (ec) return reply(bhttp::status::payload_too_large, kTooLarge, false);
        const auto& request = parser_->get();
        const auto method = request.method_string();
        const auto target = request.target();
        auto candidate = webhook_candidate(std::string_view(method.data(), method.size()),
                                           std::string_view(target.data(), target.size()), request.body(), peer_,
                                           state_.sink->clock());
        {
            std::lock_guard lock(state_.sink_mutex);
            (*state_.sink)(std::move(candidate), *state_.running, since_last_bytes(stream_.socket().native_handle()));
        }
        if (!state_.is_running()) return close();
        reply(bhttp::status::ok, {}, request.keep_alive());
    }

    void reply(bhttp::status status, std::string_view body, bool keep_alive) {
        const unsigned version = parser_ ? parser_->get().version() : 11;
        response_ = {};
        response_.version(version);
        response_.result(status);
        response_.keep_alive(keep_alive);
        response_.body() = std::string(body);
        response_.prepare_payload();
        const bool refused = status != bhttp::status::ok;
        bhttp::async_write(stream_, response_,
                           [self = shared_from_this(), keep_alive, refused](beast::error_code ec, std::size_t) {
                               self->touch();
                               if (ec || !self->state_.is_running()) return self->close();
                               if (refused) return self->linger();
                               if (!keep_alive) return self->close();
                               self->read_header();
                           });
    }

    // After a refusal the client may still be sending the body: read and
    // discard it until the client closes (or the connection's time runs
    // out), so that closing does not reset the connection before the client
    // has read the answer.
    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->state_.is_running()) return self->close();
            self->linger();
        });
    }

    void touch() { last_active_ = std::chrono::steady_clock::now(); }

    ServeState& state_;
    std::chrono::steady_clock::time_point last_active_ = std::chrono::steady_clock::now();
    bool closed_ = false;
    beast::tcp_stream stream_;
    std::string peer_;
    std::string local_address_;  // the address the connection arrived at
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::string_body> response_;
    std::array<char, 4096> discard_{};
};

bool is_transient_accept_error(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == beast::error_code(ENFILE, boost::system::system_category());
}

// With every slot taken, the connection idle the longest is closed so that
// a real request is not shut out by connections that send nothing; false
// when none is open.
bool close_longest_idle(ServeState& state) {
    std::shared_ptr<Session> idlest;
    for (const auto& weak : state.sessions) {
        auto session = weak.lock();
        if (!session || session->closed()) continue;
        if (!idlest || session->last_active() < idlest->last_active()) idlest = std::move(session);
    }
    if (!idlest) return false;
    idlest->close();
    return true;
}

std::size_t open_sessions(ServeState& state) {
    std::erase_if(state.sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    std::size_t open = 0;
    for (const auto& weak : state.sessions) {
        if (auto session = weak.lock(); session && !session->closed()) ++open;
    }
    return open;
}

void accept_next(ServeState& state) {
    state.acceptor.async_accept([&state](beast::error_code ec, tcp::socket socket) {
        if (!state.acceptor.is_open()) return;
        if (is_transient_accept_error(ec)) {
            // Waited out: the listener keeps its socket and its connections.
            state.accept_retry.expires_after(kAcceptRetry);
            state.accept_retry.async_wait([&state](beast::error_code) {
                if (state.acceptor.is_open() && state.is_running()) accept_next(state);
            });
            return;
        }
        if (!ec) {
            bool room = open_sessions(state) < kWebhookMaxConnections || close_longest_idle(state);
            beast::error_code peer_error;
            auto remote = socket.remote_endpoint(peer_error);
            if (room && !peer_error) {
                auto session = std::make_shared<Session>(state, std::move(socket), endpoint_text(remote));
                state.sessions.push_back(session);
                session->start();
            } else {
                beast::error_code ignored;
                socket.close(ignored);
            }
        }
        if (state.is_running()) accept_next(state);  // any other failed accept is ignored
    });
}

// Run on the listener's thread: every connection cancelled, and the run
// ends once their handlers have finished.
void shut_down(ServeState& state) {
    beast::error_code ignored;
    state.acceptor.close(ignored);
    state.accept_retry.cancel();
    for (auto& weak : state.sessions) {
        if (auto session = weak.lock()) session->close();
    }
    state.work.reset();
}

void serve(std::shared_ptr<ServeState> state) {
    accept_next(*state);
    try {
        state->io.run();
    } catch (const std::exception& e) {
        diagnostics::logger("tiberlin::inputs::http")->error("HTTP listener failed: {}", e.what());
    }
}

// A finite number, the whole text.
std::optional<double> number_text(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> query_value(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.starts_with("value=")) return number_text(pair.substr(6));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<double> body_value(std::string_view body) {
    // Only an object can hold the member; other bodies are not parsed.
    const auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || body[start] != '{') return std::nullopt;
    const auto parsed = json::parse(body);
    if (!parsed) return std::nullopt;
    const json::Value* value = parsed->find("value");
    double number = 0;
    if (!value || !value->number(number) || !std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace

std::optional<double> webhook_value(std::string_view target, std::string_view body) {
    auto value = query_value(target);
    if (!value) value = body_value(body);
    if (!value) return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
}

std::string body_summary(std::string_view body, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < body.size() && chars < max_chars; ++chars) {
        const auto [length, valid] = util::utf8_sequence_at(body, i);
        if (valid) {
            out.append(body.substr(i, length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += length;
    }
    return out;
}

triggers::TriggerInboxCandidate webhook_candidate(std::string_view method, std::string_view target,
                                                  std::string_view body, std::string_view peer,
                                                  const util::Clock& clock) {
    // The request line's bytes are the peer's: the path is made text here,
    // once, and the identity and the inbox both use that text.
    const std::string path = util::lossy_utf8(target);
    const std::string method_text = util::lossy_utf8(util::ascii_lowered(method));
    CandidateIdentity identity;
    identity.protocol = triggers::TriggerInputProtocol::http;
    identity.address = path;
    identity.method = method_text;

    triggers::TriggerInboxCandidate candidate;
    candidate.candidate_id = compute_candidate_id(identity, std::string(peer));
    candidate.received_at = util::now_time_text(clock);
    candidate.protocol = triggers::TriggerInputProtocol::http;
    candidate.display_name = path;
    candidate.source_address = std::string(peer);
    candidate.note = method_text;
    candidate.message_type = "http_request";
    if (!body.empty()) candidate.payload_summary = body_summary(body, kWebhookSummaryChars);
    candidate.reason = "Unmapped HTTP request received. Approve to create a trigger mapping.";
    candidate.input_value = webhook_value(target, body);
    return candidate;
}

Result<std::unique_ptr<HttpInputListener>> HttpInputListener::start_bound(std::string_view bind_address,
                                                                          std::uint16_t port, CandidateSink sink) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(bind_address), ec);
    if (ec) return fail("HTTP bind address must be an IP address");

    auto state = std::make_shared<ServeState>();
    const tcp::endpoint endpoint(address, port);
    // A stopped listener's socket on this port, still listening until it
    // is joined, is taken over.
    if (const int kept = ports_let_go::take(SOCK_STREAM, address.to_string(), port); kept >= 0) {
        state->acceptor.assign(endpoint.protocol(), kept, ec);
        if (ec) ::close(kept);
    } else {
        state->acceptor.open(endpoint.protocol(), ec);
        if (!ec) state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) state->acceptor.bind(endpoint, ec);
        if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) return fail(fmt::format("HTTP input bind failed: {}", util::os_error_text(to_std(ec))));
    const auto local = state->acceptor.local_endpoint(ec);
    if (ec) return fail(util::os_error_text(to_std(ec)));
    state->acceptor.non_blocking(true, ec);
    if (ec) return fail(util::os_error_text(to_std(ec)));

    std::unique_ptr<HttpInputListener> listener(new HttpInputListener());
    listener->bound_address_ = local.address().to_string();
    listener->bound_port_ = local.port();
    listener->running_ = std::make_shared<std::atomic<bool>>(true);
    listener->fd_ = state->acceptor.native_handle();
    state->running = listener->running_;
    state->sink.emplace(std::move(sink));
    state->work.emplace(state->io.get_executor());
    // The stop is handed to the thread's run rather than waited for on a
    // clock: it is asked for with the engine lock held.
    listener->stop_serving_ = [state] { asio::post(state->io, [&served = *state] { shut_down(served); }); };
    try {
        listener->thread_ = std::thread(serve, std::move(state));
    } catch (const std::system_error& e) {
        return fail(fmt::format("HTTP input listener thread could not start: {}", e.what()));
    }
    return listener;
}

void HttpInputListener::cancel() {
    if (!running_ || !running_->load(std::memory_order_acquire)) return;
    // Copied before the thread closes its socket.
    if (thread_.joinable()) port_kept_ = ports_let_go::keep(SOCK_STREAM, bound_address_, bound_port_, fd_);
    running_->store(false, std::memory_order_release);
    if (thread_.joinable()) stop_serving_();
}

HttpInputListener::~HttpInputListener() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tiberlin::inputs
