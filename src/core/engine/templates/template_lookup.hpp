#pragma once
// Finding the template an apply or a preview names, with the body its kind
// must have.

#include <algorithm>
#include <string_view>
#include <variant>

#include "template/template_record.hpp"
#include "util/result.hpp"

namespace tiberlin::core::template_lookup {

inline constexpr const char* kTemplateNotFound = "Template not found";
inline constexpr const char* kTargetCueNotFound = "Target cue not found";

// The first template with the id, and its body of kind `Body`; else the
// text of what is wrong ("Template not found", or `wrong_kind`).
template <class Body>
Result<std::pair<const templates::Template*, const Body*>> find(const templates::TemplateLibrary& library,
                                                                std::string_view id, const char* wrong_kind) {
    const auto found = std::ranges::find(library.templates, id, &templates::Template::id);
    if (found == library.templates.end()) return fail(kTemplateNotFound);
    const Body* body = std::get_if<Body>(&found->payload.body);
    if (!body) return fail(wrong_kind);
    return std::pair{&*found, body};
}

inline constexpr const char* kNotCueTemplate = "Template is not a cue template";
inline constexpr const char* kNotGroupTemplate = "Template is not a group template";
inline constexpr const char* kNotPropertyPreset = "Template is not a property preset";

}  // namespace tiberlin::core::template_lookup
