// The template family: the user's template library.

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "template/template_record.hpp"

namespace tiberlin::ipc::server {

namespace {

Outcome template_list(MethodCall& call) { return Outcome::value(json::to_value(call.engine().template_library())); }

constexpr Method kTemplateMethods[] = {
    {"template.list", Gate::open, kUncorrelated, template_list},
};

}  // namespace

MethodFamily template_methods() { return kTemplateMethods; }

}  // namespace tiberlin::ipc::server
