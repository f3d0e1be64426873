#include "ipc/server/method.hpp"

namespace tiberlin::ipc::server {

JsonRpcResponse Outcome::into_response(std::uint64_t id) && {
    if (auto* e = std::get_if<JsonRpcError>(&data_)) {
        JsonRpcResponse r;
        r.id = id;
        r.error = std::move(*e);
        return r;
    }
    if (auto* rendered = std::get_if<Rendered>(&data_)) return JsonRpcResponse::success_json(id, std::move(rendered->text));
    return JsonRpcResponse::success(id, std::move(std::get<json::Value>(data_)));
}

}  // namespace tiberlin::ipc::server
