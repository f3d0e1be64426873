/*
 * Parses the old flat list and turns a record into a property preset, copying only values that a
 * preset has a member for, so `cue_type`, `fade_stop_ms` and `start_offset_ms`, for instance, are
 * dropped.
 */
#include "template/legacy.hpp"

#include "json/json.hpp"

namespace tiberlin::templates {

Result<std::vector<LegacyCueTemplate>> read_legacy_templates(std::string_view text) {
    return json::from_text<std::vector<LegacyCueTemplate>>(text);
}

Template migrate_legacy_template(const LegacyCueTemplate& legacy, std::string now) {
    PropertyPresetFields fields;
    // Plain values become present members even at their defaults, so a stored wait of 0 sets a
    // cue's wait to 0 when the preset is applied. Only missing notes stay absent.
    fields.continue_mode = legacy.continue_mode;
    fields.pre_wait_ms = legacy.pre_wait_ms;
    fields.post_wait_ms = legacy.post_wait_ms;
    fields.notes = legacy.notes;
    fields.category = legacy.category;
    fields.collapsed = legacy.collapsed;
    fields.semantic_tags = legacy.semantic_tags;
    fields.volume = legacy.volume;
    fields.fade_in_ms = legacy.fade_in_ms;
    fields.fade_out_ms = legacy.fade_out_ms;
    // Always present: an old record without a bus removes a cue's bus.
    fields.audio_bus_id = legacy.audio_bus_id;
    fields.duration_ms = legacy.duration_ms;

    Template out;
    out.id = legacy.id;
    out.kind = TemplateKind::property_preset;
    out.name = legacy.name;
    out.schema_version = std::string(kTemplateFormatVersion);
    out.source_project_schema_version = std::string(kTemplateProjectSchemaVersion);
    out.source_cue_schema_version = std::string(kTemplateCueSchemaVersion);
    out.payload.body = TemplatePayload::PropertyPreset{std::move(fields)};
    // Copied here because the next line moves the text away.
    out.created_at = now;
    out.updated_at = std::move(now);
    return out;
}

}  // namespace tiberlin::templates
