#pragma once
// The records that cross standard input and output: one request per line
// from the front end; replies and event notifications back, one compact JSON
// object per line. JSON-RPC 2.0 in shape, without batches, parse-error
// replies or non-numeric ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/spliced_text.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tiberlin::ipc {

inline constexpr std::string_view kJsonRpcVersion = "2.0";

// The error codes replies carry. Parse errors and invalid requests are never
// answered, so their standard codes do not appear.
namespace error_code {
inline constexpr std::int32_t method_not_found = -32601;
inline constexpr std::int32_t invalid_params = -32602;
inline constexpr std::int32_t internal_error = -32603;
inline constexpr std::int32_t engine_error = -32000;
inline constexpr std::int32_t show_locked = -32001;
inline constexpr std::int32_t unsupported_project_version = -32002;
inline constexpr std::int32_t malformed_project = -32003;
}  // namespace error_code

struct JsonRpcRequest {
    std::string jsonrpc;              // any text; never compared
    std::optional<std::uint64_t> id;  // none: read, but never executed or answered
    std::string method;
    json::Value params;  // null when absent
};

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<json::Value> data;  // never set by this system
};

// Exactly one of `result`, `result_json` and `error` is set; a null result
// is a value and is written.
struct JsonRpcResponse {
    std::string jsonrpc{kJsonRpcVersion};
    std::uint64_t id = 0;
    std::optional<json::Value> result;
    std::optional<JsonRpcError> error;
    // The result already written as compact JSON (objects with ascending
    // member names, as `result` would be written), put on the line verbatim
    // in the place of `result`. Large results are rendered straight to text:
    // building their value tree first would cost more than the rest of the
    // request. A large one borrows the texts it was written from (each
    // cue's) and is written out in its runs.
    std::optional<json::SplicedText> result_json{};

    static JsonRpcResponse success(std::uint64_t id, json::Value result);
    static JsonRpcResponse success_json(std::uint64_t id, json::SplicedText result_json);
    static JsonRpcResponse failure(std::uint64_t id, std::int32_t code, std::string message);
};

struct JsonRpcNotification {
    std::string jsonrpc{kJsonRpcVersion};
    std::string method;
    json::Value params;  // always written
    // The params already written as compact JSON (objects with ascending
    // member names), put on the line verbatim in the place of `params`.
    // Events are written straight to text under the engine lock: their
    // value tree would cost more than the text. Some runs may be borrowed
    // from whoever rendered them and joined only when the line is written:
    // a large text a background job rendered is handed on without being
    // copied under the engine lock.
    std::optional<json::SplicedText> params_json{};
    // Or, in the place of this one, several notifications already written
    // as lines, joined by line feeds (none after the last): the many events
    // of one step, written before the engine lock and queued as one item.
    std::optional<std::string> written_lines{};
    // Never written: set on an event that may be folded with others of the
    // same source while the front end is behind (ipc/types/event.hpp,
    // `coalescing_source`).
    std::optional<std::string> coalescing_source{};
};

// One item of the outgoing channel, written as the inner record alone.
using OutgoingMessage = std::variant<JsonRpcResponse, JsonRpcNotification>;

// Reads one line as a request. The line must hold exactly one JSON value: an
// object (members in any order, unknown ones ignored, none repeated) or an
// array of 3 or 4 elements (jsonrpc, id, method, params). `id` must be null
// or an integer from 0 to 2^64 - 1. The error text only goes to the log.
Result<JsonRpcRequest> parse_request(std::string_view line);

// Compact JSON text without a line feed: the envelope in its declared member
// order, everything inside `result` and `params` with ascending member names.
std::string to_line(const JsonRpcResponse& response);
std::string to_line(const JsonRpcNotification& notification);
std::string to_line(const OutgoingMessage& message);
// The same line appended to `out`.
void append_line(std::string& out, const JsonRpcResponse& response);
void append_line(std::string& out, const JsonRpcNotification& notification);
void append_line(std::string& out, const OutgoingMessage& message);

}  // namespace tiberlin::ipc
