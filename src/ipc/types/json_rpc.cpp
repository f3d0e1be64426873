#include "ipc/types/json_rpc.hpp"

#include "json/json.hpp"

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

// The envelope `w` holds open, closed with the member `key` whose value is
// `text` as it stands.
std::string closed_with_text(json::TextWriter& w, std::string_view key, const json::SplicedText& text) {
    w.end_object();
    std::string line = w.take();
    line.pop_back();
    line.reserve(line.size() + key.size() + text.size() + 5);
    line.append(",\"").append(key).append("\":");
    text.append_to(line);
    line.push_back('}');
    return line;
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

std::string to_line(const JsonRpcResponse& response) {
    if (!response.result_json) return compact(response);
    // The envelope up to the id, then the result text as it stands.
    json::TextWriter w(false);
    w.begin_object();
    w.key("jsonrpc");
    w.string(response.jsonrpc);
    w.key("id");
    w.u64(response.id);
    return closed_with_text(w, "result", *response.result_json);
}

std::string to_line(const JsonRpcNotification& notification) {
    if (notification.written_lines) return *notification.written_lines;
    if (!notification.params_json) return compact(notification);
    // The envelope up to the method, then the params text as it stands.
    json::TextWriter w(false);
    w.begin_object();
    w.key("jsonrpc");
    w.string(notification.jsonrpc);
    w.key("method");
    w.string(notification.method);
    return closed_with_text(w, "params", *notification.params_json);
}

std::string to_line(const OutgoingMessage& message) {
    return std::visit([](const auto& inner) { return to_line(inner); }, message);
}

}  // namespace tiberlin::ipc
