/*
 * Gives the texts for dependency kinds and classifications, and compiles the codecs and Template's
 * special members. Copying, moving and comparing are defaulted, so they cover a new member of
 * Template at once, but it reaches the library file only when it is also added to the JSON table
 * here.
 */
#include "template/template_record.hpp"

#include "json/json.hpp"

namespace tiberlin::templates {

// The enum value is the index, so the labels must stand in the order of the enumerators:
// `variable` has the value 10 and takes the eleventh label. The views point at literals and stay
// valid.
std::string_view dependency_kind_label(DependencyKind kind) {
    static constexpr std::array<std::string_view, 11> labels{
        "media",        "audio bus",        "OSC profile",  "MIDI profile", "HTTP profile", "MA3 profile",
        "QLab profile", "Resolume profile", "internal cue", "output",       "variable"};
    // A kind inserted before `variable` stops the build here until the list grows with it; a mere
    // change of order does not.
    static_assert(std::size(labels) == static_cast<std::size_t>(DependencyKind::variable) + 1);
    return labels[static_cast<std::size_t>(kind)];
}

std::string dependency_classification_name(DependencyClassification classification) {
    return json::debug_name(classification);
}

Template::Template() = default;
Template::Template(const Template&) = default;
// std::vector moves copyable elements when it grows only if their move constructor is noexcept;
// otherwise it copies them.
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(const Template&) = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;
bool Template::operator==(const Template&) const = default;

}  // namespace tiberlin::templates

inline auto tiberlin::json::Describe<tiberlin::templates::Template>::members() {
    using T = templates::Template;
    return json::members(member("id", &T::id), member("kind", &T::kind), member("name", &T::name),
                         member("description", &T::description).omit_when_none(),
                         member("category", &T::category).omit_when_none(), member("tags", &T::tags).defaulted(),
                         member("schema_version", &T::schema_version),
                         member("source_project_schema_version", &T::source_project_schema_version),
                         member("source_cue_schema_version", &T::source_cue_schema_version),
                         member("payload", &T::payload), member("dependency_summary", &T::dependency_summary).defaulted(),
                         member("created_at", &T::created_at), member("updated_at", &T::updated_at));
}

inline auto tiberlin::json::Describe<tiberlin::templates::TemplateLibrary>::members() {
    using L = templates::TemplateLibrary;
    // The version is only read here; load_template_library compares it after the whole text has
    // been parsed.
    return json::members(member("schema_version", &L::schema_version), member("templates", &L::templates));
}

// The codecs of the library's records are compiled here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::templates::TemplatePayload)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::Template)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::TemplateLibrary)
