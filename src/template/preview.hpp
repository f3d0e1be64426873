#pragma once
// The answer to a preview of applying a template: what it would insert or
// change, what it depends on in the current show, and what stands in the
// way. Only ever written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "template/dependency.hpp"
#include "template/template_record.hpp"

namespace tiberlin::templates {

struct TemplatePreview {
    std::string template_id;
    std::string template_name;
    TemplateKind template_kind = TemplateKind::cue;
    std::optional<std::string> insertion_target_id;
    std::vector<std::string> affected_cue_ids;
    DependencySummary dependency_summary;
    std::vector<std::string> warnings;
    std::vector<std::string> blocking_errors;
    std::uint64_t cue_count = 0;
};

}  // namespace tiberlin::templates

template <>
struct tiberlin::json::Describe<tiberlin::templates::TemplatePreview> {
    using P = templates::TemplatePreview;
    static constexpr std::string_view name = "TemplatePreview";
    template <class = void>
    static auto members() {
        return json::members(member("template_id", &P::template_id), member("template_name", &P::template_name),
                             member("template_kind", &P::template_kind),
                             member("insertion_target_id", &P::insertion_target_id).omit_when_none(),
                             member("affected_cue_ids", &P::affected_cue_ids).omit_when_empty(),
                             member("dependency_summary", &P::dependency_summary),
                             member("warnings", &P::warnings).omit_when_empty(),
                             member("blocking_errors", &P::blocking_errors).omit_when_empty(),
                             member("cue_count", &P::cue_count));
    }
};
