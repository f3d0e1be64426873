#include "triggers/targets.hpp"

#include "json/json.hpp"

namespace tiberlin::triggers {

std::string_view TriggerTarget::family_name() const {
    return std::visit(
        [](const auto& payload) { return json::Describe<std::remove_cvref_t<decltype(payload)>>::tag_value; }, family);
}

Result<TriggerTargetFamily> parse_trigger_target_family(std::string_view text) {
    if (auto family = json::from_spelling<TriggerTargetFamily>(text)) return *family;
    return fail("Unsupported family");
}

}  // namespace tiberlin::triggers

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::triggers::TriggerTarget)
