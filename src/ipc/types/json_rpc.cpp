#include "ipc/types/json_rpc.hpp"

#include "json/json.hpp"
#include "json/number_text.hpp"
#include "json/writer.hpp"

namespace tiberlin::json {

// The envelope's own descriptions stay private to this unit: nothing else
// reads or writes the envelopes but through the functions below.
template <>
struct Describe<ipc::JsonRpcRequest> {
    using T = ipc::JsonRpcRequest;
    static constexpr std::string_view name = "JsonRpcRequest";
    template <class = void>
    static auto members() {
        // The codec's record reader refuses a repeated member, so a repeated
        // envelope member makes the line malformed, while `params`, read as a
        // value, keeps the last of a repeated inner member.
        return json::members(member("jsonrpc", &T::jsonrpc), member("id", &T::id), member("method", &T::method),
                             member("params", &T::params).defaulted());
    }
};

TIBERLIN_JSON_DESCRIBE(ipc::JsonRpcError, "JsonRpcError",
                       member("code", &T::code),
                       member("message", &T::message),
                       member("data", &T::data).omit_when_none());

TIBERLIN_JSON_DESCRIBE(ipc::JsonRpcResponse, "JsonRpcResponse",
                       member("jsonrpc", &T::jsonrpc),
                       member("id", &T::id),
                       member("result", &T::result).omit_when_none(),
                       member("error", &T::error).omit_when_none());

TIBERLIN_JSON_DESCRIBE(ipc::JsonRpcNotification, "JsonRpcNotification",
                       member("jsonrpc", &T::jsonrpc),
                       member("method", &T::method),
                       member("params", &T::params));

}  // namespace tiberlin::json

namespace tiberlin::ipc {

namespace {

template <class T>
std::string compact(const T& record) {
    json::TextWriter w(false);
    json::write(w, record);
    return w.take();
}

}  // namespace

JsonRpcResponse JsonRpcResponse::success(std::uint64_t id, json::Value result) {
    JsonRpcResponse r;
    r.id = id;
    r.result = std::move(result);
    return r;
}

JsonRpcResponse JsonRpcResponse::success_json(std::uint64_t id, json::SplicedText result_json) {
    JsonRpcResponse r;
    r.id = id;
    r.result_json = std::move(result_json);
    return r;
}

JsonRpcResponse JsonRpcResponse::failure(std::uint64_t id, std::int32_t code, std::string message) {
    JsonRpcResponse r;
    r.id = id;
    r.error = JsonRpcError{code, std::move(message), std::nullopt};
    return r;
}

Result<JsonRpcRequest> parse_request(std::string_view line) { return json::from_text<JsonRpcRequest>(line); }

void append_line(std::string& out, const JsonRpcResponse& response) {
    if (!response.result_json) {
        out += compact(response);
        return;
    }
    // The envelope as the record's writer puts it, up to the id, then the
    // result text as it stands: a GO's reply and events are written one
    // after another, and a writer per line cost more than the line.
    out.append("{\"jsonrpc\":");
    json::write_escaped(out, response.jsonrpc);
    out.append(",\"id\":");
    json::append_u64(out, response.id);
    out.append(",\"result\":");
    response.result_json->append_to(out);
    out.push_back('}');
}

void append_line(std::string& out, const JsonRpcNotification& notification) {
    if (notification.written_lines) {
        out += *notification.written_lines;
        return;
    }
    if (!notification.params_json) {
        out += compact(notification);
        return;
    }
    out.append("{\"jsonrpc\":");
    json::write_escaped(out, notification.jsonrpc);
    out.append(",\"method\":");
    json::write_escaped(out, notification.method);
    out.append(",\"params\":");
    notification.params_json->append_to(out);
    out.push_back('}');
}

void append_line(std::string& out, const OutgoingMessage& message) {
    std::visit([&out](const auto& inner) { append_line(out, inner); }, message);
}

std::string to_line(const JsonRpcResponse& response) {
    std::string line;
    append_line(line, response);
    return line;
}

std::string to_line(const JsonRpcNotification& notification) {
    if (notification.written_lines) return *notification.written_lines;
    std::string line;
    append_line(line, notification);
    return line;
}

std::string to_line(const OutgoingMessage& message) {
    return std::visit([](const auto& inner) { return to_line(inner); }, message);
}

}  // namespace tiberlin::ipc
