#pragma once
// The template library's records: the library file's whole content, one
// template (a cue, a group of cues or a property preset) and its body.
// Plain data, copied deeply by value.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cue/types/cue.hpp"
#include "json/describe.hpp"
#include "template/dependency.hpp"
#include "template/preset_fields.hpp"

namespace tiberlin::project {
struct ProjectFile;
}
namespace tiberlin::util {
class Clock;
class IdSource;
}  // namespace tiberlin::util

namespace tiberlin::templates {

// The template format version, the only library version read.
inline constexpr std::string_view kTemplateFormatVersion = "1.0.0";
// The cue schema version recorded in every template made here.
inline constexpr std::string_view kTemplateCueSchemaVersion = "0.33.0";
// The project schema version recorded in migrated and default templates.
inline constexpr std::string_view kTemplateProjectSchemaVersion = "0.11.0";

enum class TemplateKind { cue, group, property_preset };

struct TemplatePayload {
    struct Cue {
        cue::Cue cue;
        bool operator==(const Cue&) const = default;
    };
    struct Group {
        cue::Cue root_cue;
        // The root's descendants.
        std::vector<cue::Cue> children;
        bool operator==(const Group&) const = default;
    };
    struct PropertyPreset {
        PropertyPresetFields fields;
        bool operator==(const PropertyPreset&) const = default;
    };

    std::variant<Cue, Group, PropertyPreset> body;

    bool operator==(const TemplatePayload&) const = default;
};

struct Template {
    std::string id;
    TemplateKind kind = TemplateKind::cue;
    std::string name;
    std::optional<std::string> description;
    // Free text, not a cue category.
    std::optional<std::string> category;
    std::vector<std::string> tags;
    std::string schema_version;
    std::string source_project_schema_version;
    std::string source_cue_schema_version;
    TemplatePayload payload;
    DependencySummary dependency_summary;
    std::string created_at;
    std::string updated_at;

    // New templates of the content given, moved in unchanged: a new id, both
    // timestamps now, the dependencies of the content against `project`.
    static Template new_cue(std::string name, cue::Cue cue, const project::ProjectFile& project,
                            const util::Clock& clock, util::IdSource& ids);
    static Template new_group(std::string name, cue::Cue root_cue, std::vector<cue::Cue> children,
                              const project::ProjectFile& project, const util::Clock& clock, util::IdSource& ids);
    static Template new_property_preset(std::string name, PropertyPresetFields fields,
                                        const project::ProjectFile& project, const util::Clock& clock,
                                        util::IdSource& ids);

    bool operator==(const Template&) const;

    // Defined once in template_record.cpp: a template holds whole cues.
    Template();
    Template(const Template&);
    Template(Template&&) noexcept;
    Template& operator=(const Template&);
    Template& operator=(Template&&) noexcept;
    ~Template();
};

struct TemplateLibrary {
    std::string schema_version;
    std::vector<Template> templates;
    bool operator==(const TemplateLibrary&) const = default;
};

}  // namespace tiberlin::templates

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(templates::TemplateKind, "TemplateKind", "cue", "group", "property_preset");

TIBERLIN_JSON_DESCRIBE_TAGGED(templates::TemplatePayload::Cue, "TemplatePayload::Cue", "cue",
                              member("cue", &T::cue));

TIBERLIN_JSON_DESCRIBE_TAGGED(templates::TemplatePayload::Group, "TemplatePayload::Group", "group",
                              member("root_cue", &T::root_cue),
                              member("children", &T::children));

TIBERLIN_JSON_DESCRIBE_TAGGED(templates::TemplatePayload::PropertyPreset,
                              "TemplatePayload::PropertyPreset", "property_preset",
                              member("fields", &T::fields));

template <>
struct Describe<templates::TemplatePayload> {
    static constexpr std::string_view name = "TemplatePayload";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &templates::TemplatePayload::body;
};

template <>
struct Describe<templates::Template> {
    static constexpr std::string_view name = "Template";
    // The table lives in template_record.cpp, the one unit that compiles the codec.
    static constexpr bool compiled_apart = true;
    static auto members();
};

template <>
struct Describe<templates::TemplateLibrary> {
    static constexpr std::string_view name = "TemplateLibrary";
    static constexpr bool compiled_apart = true;
    static auto members();
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::templates::TemplatePayload)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::Template)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::TemplateLibrary)
