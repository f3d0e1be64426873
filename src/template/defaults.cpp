#include "template/defaults.hpp"

#include <vector>

#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {

namespace {

struct DefaultRow {
    std::string_view name;
    std::string_view description;
    std::string_view category;
    std::vector<std::string_view> tags;
};

PropertyPresetFields preset(cue::ContinueMode mode, cue::CueCategory category) {
    PropertyPresetFields fields;
    fields.continue_mode = mode;
    fields.category = category;
    return fields;
}

}  // namespace

TemplateLibrary create_default_templates(const util::Clock& clock, util::IdSource& ids) {
    using cue::ContinueMode;
    using cue::CueCategory;
    const std::string now = util::now_time_text(clock);

    PropertyPresetFields standard = preset(ContinueMode::manual, CueCategory::music);
    standard.volume = 1.0f;
    standard.fade_in_ms = 0;
    standard.fade_out_ms = 1000;
    PropertyPresetFields music_fade = preset(ContinueMode::manual, CueCategory::music);
    music_fade.volume = 0.8f;
    music_fade.fade_in_ms = 2000;
    music_fade.fade_out_ms = 3000;
    PropertyPresetFields wait = preset(ContinueMode::manual, CueCategory::system);
    wait.duration_ms = 5000;
    PropertyPresetFields auto_wait = preset(ContinueMode::auto_continue, CueCategory::system);
    auto_wait.duration_ms = 1000;
    PropertyPresetFields group = preset(ContinueMode::manual, CueCategory::system);
    group.collapsed = false;
    PropertyPresetFields memo = preset(ContinueMode::manual, CueCategory::presentation);

    const std::pair<DefaultRow, PropertyPresetFields*> rows[] = {
        {{"Standard Audio", "Default audio cue settings", "Audio", {"audio"}}, &standard},
        {{"Music Fade", "Soft fade in and out", "Audio", {"audio", "fade"}}, &music_fade},
        {{"Wait 5s", "Five-second wait cue", "Timing", {"wait", "system"}}, &wait},
        {{"AutoContinue Wait", "Short wait that continues automatically", "Timing", {"wait", "auto"}}, &auto_wait},
        {{"Empty Group", "Group with collapsed defaults", "Structure", {"group"}}, &group},
        {{"Memo Note", "Presentation memo with default importance", "Presentation", {"memo"}}, &memo},
    };

    TemplateLibrary library;
    library.schema_version = std::string(kTemplateFormatVersion);
    library.templates.reserve(std::size(rows));
    for (const auto& [row, fields] : rows) {
        Template t;
        t.id = ids.new_id();
        t.kind = TemplateKind::property_preset;
        t.name = std::string(row.name);
        t.description = std::string(row.description);
        t.category = std::string(row.category);
        for (std::string_view tag : row.tags) t.tags.emplace_back(tag);
        t.schema_version = std::string(kTemplateFormatVersion);
        t.source_project_schema_version = std::string(kTemplateProjectSchemaVersion);
        t.source_cue_schema_version = std::string(kTemplateCueSchemaVersion);
        t.payload.body = TemplatePayload::PropertyPreset{std::move(*fields)};
        t.created_at = now;
        t.updated_at = now;
        library.templates.push_back(std::move(t));
    }
    return library;
}

}  // namespace tiberlin::templates
