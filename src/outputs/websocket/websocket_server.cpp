// The only file of the engine that includes Boost.Beast and Boost.Asio: the
// server runs every socket operation asynchronously on the thread's own
// io_context, so a time limit (5 s for a handshake, 50 ms for a frame) holds
// whatever the peer does, and a half-open handshake holds only itself. Each
// client is read all the time: the library answers its pings and completes
// its close, and its messages are read into a bounded buffer and forgotten.

#include "outputs/websocket/websocket_server.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/logging.hpp"
#include "util/file_stamp.hpp"
#include "util/request_origin.hpp"

namespace tiberlin::outputs::websocket {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kHandshakeLimit = 5s;
constexpr auto kWriteLimit = 50ms;
// How many more times a frame's write gets kWriteLimit while its client's
// socket still takes bytes when the limit passes.
constexpr int kWriteLimitExtensions = 4;
constexpr auto kPass = 10ms;
constexpr std::size_t kHandshakeHeaderLimit = 8 * 1024;
// The largest message a client may send; a larger one ends its connection.
// Nothing a client sends is kept, so this is all it can make the server hold.
constexpr std::size_t kClientMessageLimit = 64 * 1024;
// A client beyond this is closed as soon as it is accepted, so that a flood
// of peers cannot take every descriptor of the process. A connection beyond
// the handshakes under way takes the place of the oldest of them instead:
// connections that never speak cannot shut a real client out.
constexpr std::size_t kMaxClients = 64;
constexpr std::size_t kMaxPendingHandshakes = 16;
// How long accepting pauses after the system ran out of descriptors or
// memory; connections closing meanwhile free what it needs.
constexpr auto kAcceptRetry = 100ms;
// A close frame without status code or reason.
constexpr unsigned char kCloseFrame[] = {0x88, 0x00};

const diagnostics::Log& server_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::websocket::server");
    return instance;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// Whether a request is an RFC 6455 opening handshake this server accepts.
// Checked before the library answers it, because its own check would reply
// with an HTTP error, and a bad handshake gets no reply at all.
std::optional<std::string> handshake_fault(const http::request<http::empty_body>& request) {
    if (request.method() != http::verb::get) return "method is not GET";
    if (request.version() < 11) return "HTTP version below 1.1";
    if (!ws::is_upgrade(request)) return "not a WebSocket upgrade";
    const auto key = request[http::field::sec_websocket_key];
    if (key.size() != 24) return "missing or malformed Sec-WebSocket-Key";
    if (request[http::field::sec_websocket_version] != "13") return "Sec-WebSocket-Version is not 13";
    return std::nullopt;
}

// A web page of another site is refused the feed: a browser lets any page
// open a WebSocket to any address and names the page in Origin.
constexpr std::string_view kForeignOriginReply =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

using Stream = ws::stream<beast::tcp_stream>;

// One connection, from its accept until it is dropped.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::string configured_host)
        : stream_(std::move(socket)), configured_host_(std::move(configured_host)) {
        stream_.auto_fragment(false);
        stream_.text(true);
        stream_.read_message_max(kClientMessageLimit);
    }

    Stream& stream() { return stream_; }
    bool open() const { return beast::get_lowest_layer(stream_).socket().is_open(); }
    // Whether the client's reading ended (it failed or was cut off) or its
    // close began: what is left is the library waiting for it to hang up.
    bool ended() const { return ended_ || !stream_.is_open(); }

    // Stops every operation on the socket (a frame write past its time);
    // each completes with an error and the reading ends.
    void cut() {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).socket().cancel(ignored);
    }

    // Whether the socket's send buffer has room now: a client reading what
    // was sent, not one that stopped.
    bool takes_more() {
        pollfd ready{beast::get_lowest_layer(stream_).socket().native_handle(), POLLOUT, 0};
        return ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLERR | POLLHUP)) == 0 &&
               (ready.revents & POLLOUT) != 0;
    }

    // Sends a close frame as far as the socket takes it now, then closes.
    // A close the library began (the client's, answered) or a failed stream
    // gets none: the frame would land amid one already sent or cut off.
    void drop() {
        auto& socket = beast::get_lowest_layer(stream_).socket();
        if (!socket.is_open()) return;
        boost::system::error_code ignored;
        if (stream_.is_open()) {
            socket.non_blocking(true, ignored);
            socket.write_some(net::buffer(kCloseFrame), ignored);
        }
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    // Closes without a word (a handshake still under way).
    void abandon() {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    // Reads and checks the request, then answers it; `done` gets the
    // connection on success.
    template <class Done>
    void handshake(Done done) {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeLimit);
        parser_.emplace();
        parser_->header_limit(kHandshakeHeaderLimit);
        http::async_read(beast::get_lowest_layer(stream_), buffer_, *parser_,
                         [self = shared_from_this(), done](const boost::system::error_code& error, std::size_t) {
                             self->on_request(error, done);
                         });
    }

private:
    template <class Done>
    void on_request(const boost::system::error_code& error, Done done) {
        if (error) return fail_handshake(error.message());
        if (auto fault = handshake_fault(parser_->get())) return fail_handshake(*fault);
        if (const auto origin = parser_->get()[http::field::origin];
            !origin.empty() && !own_origin(std::string_view(origin.data(), origin.size()))) {
            return refuse(std::string(origin));
        }
        stream_.async_accept(parser_->get(), [self = shared_from_this(), done](const boost::system::error_code& e) {
            if (e) return self->fail_handshake(e.message());
            // No time limit from here on: a write sets its own (a pending
            // read never ends by time).
            beast::get_lowest_layer(self->stream_).expires_never();
            self->parser_.reset();
            self->buffer_.clear();
            done(self);
            self->read_next();
        });
    }

    bool own_origin(std::string_view origin) const {
        boost::system::error_code error;
        const auto local = beast::get_lowest_layer(stream_).socket().local_endpoint(error);
        return !error && util::origin_is_own_host(origin, local.address().to_string(), configured_host_);
    }

    void refuse(const std::string& origin) {
        server_log().debug("WebSocket handshake refused: Origin {} is another site", origin);
        net::async_write(beast::get_lowest_layer(stream_),
                         net::buffer(kForeignOriginReply.data(), kForeignOriginReply.size()),
                         [self = shared_from_this()](const boost::system::error_code&, std::size_t) { self->abandon(); });
    }

    // Reads the client's next message: the library answers a ping or a
    // close on the way; the message itself is dropped.
    void read_next() {
        stream_.async_read(inbox_, [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (error) {
                self->ended_ = true;
                return;
            }
            self->inbox_.clear();
            self->read_next();
        });
    }

    void fail_handshake(const std::string& reason) {
        server_log().debug("WebSocket handshake failed: {}", reason);
        abandon();
    }

    Stream stream_;
    std::string configured_host_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    beast::flat_buffer inbox_{kClientMessageLimit};
    bool ended_ = false;
};

class Server {
public:
    Server(WebSocketConfig config, util::Receiver<std::string> snapshots, util::Receiver<std::monostate> stop,
           std::shared_ptr<ServingStatus> status)
        : config_(std::move(config)),
          snapshots_(std::move(snapshots)),
          stop_(std::move(stop)),
          status_(std::move(status)) {}

    void run() {
        started_ms_ = util::wall_clock_ms();
        if (!listen()) return;
        for (;;) {
            const auto pass_end = std::chrono::steady_clock::now() + kPass;
            if (stop_requested()) break;
            if (!accept_one()) break;
            let_go_ended_clients();
            auto snapshot = snapshots_.try_recv();
            if (snapshot.is_disconnected()) break;
            if (snapshot.has_value()) broadcast(std::move(*snapshot));
            const std::uint64_t now = util::wall_clock_ms();
            status_->update([&](WebSocketStatus& s) { s.uptime_ms = now >= started_ms_ ? now - started_ms_ : 0; });
            // Pending handshakes progress while the pass waits out its time.
            drive_until(pass_end);
        }
        for (auto& client : clients_) client->drop();
        clients_.clear();
        for (auto& weak : pending_) {
            if (auto connection = weak.lock()) connection->abandon();
        }
        status_->update([](WebSocketStatus& s) { s.connected_clients = 0; });
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Let the aborted handshakes finish before the context goes.
        io_.restart();
        io_.run_for(100ms);
    }

private:
    bool listen() {
        const std::string where = fmt::format("{}:{}", config_.host, config_.port);
        boost::system::error_code error;
        tcp::resolver resolver(io_);
        const auto found = resolver.resolve(config_.host, std::to_string(config_.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, error);
        if (error) return stopped(fmt::format("bind {}: {}", where, error.message()));
        std::string last = "no address to bind";
        for (const auto& entry : found) {
            boost::system::error_code e;
            acceptor_.close(e);
            acceptor_.open(entry.endpoint().protocol(), e);
            if (!e) acceptor_.set_option(tcp::acceptor::reuse_address(true), e);
            if (!e) acceptor_.bind(entry.endpoint(), e);
            if (!e) acceptor_.listen(net::socket_base::max_listen_connections, e);
            if (!e) {
                last.clear();
                break;
            }
            last = e.message();
        }
        if (!last.empty()) {
            acceptor_.close(error);
            return stopped(fmt::format("bind {}: {}", where, last));
        }
        if (auto local = acceptor_.local_endpoint(error); !error) {
            status_->update([&](WebSocketStatus& s) { s.target = endpoint_text(local); });
        }
        acceptor_.non_blocking(true, error);
        if (error) return stopped(fmt::format("set_nonblocking: {}", error.message()));
        status_->update([](WebSocketStatus& s) {
            s.enabled = true;
            s.last_error.reset();
        });
        return true;
    }

    // The server stops serving, saying why; false, for the caller to return.
    bool stopped(std::string error) {
        status_->update([&](WebSocketStatus& s) {
            s.enabled = false;
            s.last_error = std::move(error);
        });
        return false;
    }

    bool stop_requested() {
        auto message = stop_.try_recv();
        return message.has_value() || message.is_disconnected();
    }

    // At most one new connection a pass; false when the listener failed.
    bool accept_one() {
        if (std::chrono::steady_clock::now() < accept_paused_until_) return true;
        tcp::socket socket(io_);
        boost::system::error_code error;
        acceptor_.accept(socket, error);
        if (error == net::error::would_block || error == net::error::try_again) return true;
        // A peer that gave up before it was accepted, or a signal, says
        // nothing about the listener.
        if (error == net::error::connection_aborted || error == net::error::interrupted) return true;
        if (is_transient(error)) {
            // Waited out: the listener keeps its socket and its clients.
            accept_paused_until_ = std::chrono::steady_clock::now() + kAcceptRetry;
            if (!accept_paused_) {
                accept_paused_ = true;
                server_log().warn("WebSocket accept paused: {}", error.message());
                status_->update([&](WebSocketStatus& s) { s.last_error = fmt::format("accept: {}", error.message()); });
            }
            return true;
        }
        if (error) return stopped(fmt::format("accept: {}", error.message()));
        accept_paused_ = false;
        std::erase_if(pending_, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        if (clients_.size() >= kMaxClients) {
            server_log().debug("WebSocket connection refused: {} clients", clients_.size());
            boost::system::error_code ignored;
            socket.close(ignored);
            return true;
        }
        if (pending_.size() >= kMaxPendingHandshakes) {
            server_log().debug("WebSocket handshake given up for a newer connection: {} under way", pending_.size());
            if (auto oldest = pending_.front().lock()) oldest->abandon();
            pending_.erase(pending_.begin());
        }
        auto connection = std::make_shared<Connection>(std::move(socket), config_.host);
        pending_.push_back(connection);
        connection->handshake([this](const std::shared_ptr<Connection>& ready) {
            std::erase_if(pending_, [&](const std::weak_ptr<Connection>& w) {
                const auto pending = w.lock();
                return !pending || pending == ready;
            });
            // Handshakes under way when the last place was taken.
            if (clients_.size() >= kMaxClients) return ready->drop();
            clients_.push_back(ready);
            const auto count = clients_.size();
            status_->update([&](WebSocketStatus& s) { s.connected_clients = count; });
        });
        return true;
    }

    // Failures that end when descriptors or memory are freed.
    static bool is_transient(const boost::system::error_code& error) {
        return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
               error == net::error::no_memory ||
               error == boost::system::error_code(ENFILE, boost::system::system_category());
    }

    // The clients that closed or failed while being read are dropped.
    void let_go_ended_clients() {
        // Each is dropped as it is found, which a filter's predicate should not do.
        std::size_t ended = 0;
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (!(*it)->ended()) {
                ++it;
                continue;
            }
            (*it)->drop();
            it = clients_.erase(it);
            ++ended;
        }
        if (ended == 0) return;
        const auto count = clients_.size();
        status_->update([&](WebSocketStatus& s) { s.connected_clients = count; });
    }

    void drive_until(std::chrono::steady_clock::time_point end) {
        io_.restart();
        io_.run_until(end);
        if (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
    }

    // One text frame to every client at once, each write limited to 50 ms;
    // the clients whose write failed are dropped.
    void broadcast(std::string text) {
        // Owned by the write handlers too, so that nothing they touch can
        // go away before they run.
        struct Round {
            std::string text;
            std::size_t outstanding = 0;
            std::vector<std::shared_ptr<Connection>> writing;  // by position; none once written
            std::vector<std::size_t> failed;
        };
        const auto round = std::make_shared<Round>();
        round->text = std::move(text);
        // A handshake completing during the writes appends to the list;
        // only the clients present now take part.
        const std::size_t count = clients_.size();
        round->writing = clients_;
        for (std::size_t i = 0; i < count; ++i) {
            ++round->outstanding;
            clients_[i]->stream().async_write(
                net::buffer(round->text), [round, i](const boost::system::error_code& error, std::size_t) {
                    --round->outstanding;
                    round->writing[i].reset();
                    if (error) {
                        server_log().debug("WebSocket client send failed: {}", error.message());
                        round->failed.push_back(i);
                    }
                });
        }
        // One time limit for the round: the writes still under way when it
        // passes are cut off (the reading of a client has no limit, so the
        // stream's own would not do). A client whose socket still takes bytes
        // then is reading: it waited on this thread, which a loaded machine
        // left unscheduled, and it gets the limit again, a few times at most.
        auto deadline = std::chrono::steady_clock::now() + kWriteLimit;
        int extensions = 0;
        while (round->outstanding > 0) {
            io_.restart();
            if (io_.run_one_until(deadline) != 0) continue;
            // Out of work before the limit: nothing left to wait for.
            if (std::chrono::steady_clock::now() < deadline) break;
            // A cut can miss a write between two of its steps, whose next
            // step then starts uncut: what still writes is cut again at
            // every limit until its write has ended.
            bool reading = false;
            for (const auto& client : round->writing) {
                if (!client) continue;
                if (extensions < kWriteLimitExtensions && client->takes_more()) {
                    reading = true;
                } else {
                    client->cut();
                }
            }
            if (reading) ++extensions;
            deadline = std::chrono::steady_clock::now() + kWriteLimit;
        }
        auto failed = round->failed;
        // Highest position first, so the lower ones stay valid while the last
        // client moves into each gap.
        std::sort(failed.begin(), failed.end(), std::greater<>());
        failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
        for (const std::size_t i : failed) {
            if (i >= clients_.size()) continue;
            clients_[i]->drop();
            clients_[i] = std::move(clients_.back());
            clients_.pop_back();
        }
        const std::uint64_t now = util::wall_clock_ms();
        const auto connected = clients_.size();
        status_->update([&](WebSocketStatus& s) {
            s.connected_clients = connected;
            ++s.packets_sent;
            s.bytes_sent += round->text.size();
            s.last_send_ms = now;
            s.last_error.reset();
        });
    }

    // Declared first so that it goes last: connections still waiting in a
    // handler are released while it shuts down.
    net::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::vector<std::shared_ptr<Connection>> clients_;
    std::vector<std::weak_ptr<Connection>> pending_;
    WebSocketConfig config_;
    util::Receiver<std::string> snapshots_;
    util::Receiver<std::monostate> stop_;
    std::shared_ptr<ServingStatus> status_;
    std::uint64_t started_ms_ = 0;
    std::chrono::steady_clock::time_point accept_paused_until_{};
    bool accept_paused_ = false;
};

}  // namespace

void run_websocket_server(WebSocketConfig config, util::Receiver<std::string> snapshots,
                          util::Receiver<std::monostate> stop, std::shared_ptr<ServingStatus> status) {
    try {
        Server server(std::move(config), std::move(snapshots), std::move(stop), status);
        server.run();
    } catch (const std::exception& error) {
        status->update([&](WebSocketStatus& s) { s.last_error = fmt::format("server: {}", error.what()); });
    } catch (...) {
        status->update([](WebSocketStatus& s) { s.last_error = "server: unknown failure"; });
    }
}

}  // namespace tiberlin::outputs::websocket
