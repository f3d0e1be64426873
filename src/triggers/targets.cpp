#include "triggers/targets.hpp"

#include "json/json.hpp"

namespace tiberlin::triggers {

Result<TriggerTargetFamily> parse_trigger_target_family(std::string_view text) {
    if (auto family = json::from_spelling<TriggerTargetFamily>(text)) return *family;
    return fail("Unsupported family");
}

}  // namespace tiberlin::triggers

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::triggers::TriggerTarget)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::InternalCueTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::Ma3Target)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::QlabTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::OscTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::MidiTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::HttpTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::ResolumeTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TimecodeTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::ActorSupportTarget)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerTarget::RuntimeVariable)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerTarget::RuntimeAction)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerTarget::FlowAction)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::ContinuousParameterTarget)
