/*
 * Writes an autosave as one JSON object and reads it back. The reader parses the text once into a
 * content tree, takes the project from it, then picks the autosave record out of the same tree;
 * the first failure ends the read.
 */
#include "project/autosave/autosave_file.hpp"

#include <fmt/format.h>

#include "json/json.hpp"

namespace tiberlin::project {

bool AutosaveFile::operator==(const AutosaveFile&) const = default;

std::string write_autosave_file(const AutosaveFile& file) {
    json::TextWriter w(true);
    w.begin_object();
    // The project goes first so that the autosave record ends the object, where the manager's
    // summary reader looks for it without parsing the show.
    write_project_members(w, file.project);
    w.key(kAutosaveMember);
    json::Codec<AutosaveMetadata>::write(w, file.autosave);
    w.end_object();
    return w.take();
}

Result<AutosaveFile> read_autosave_file(std::string_view text) {
    auto content = json::from_text<json::Content>(text);
    if (!content) return fail(std::move(content.error()));
    auto project = read_embedded_project(*content);
    if (!project) return fail(std::move(project.error()));

    // The project reader has refused anything but an object by now.
    const auto* object = std::get_if<json::Content::Object>(&content->data);
    if (object == nullptr) return fail("invalid type: expected struct ProjectFile");
    const auto& members = *object;
    const json::Content* metadata = nullptr;
    // Runs through all members instead of stopping at the first match, since a second record must
    // fail the read.
    for (const auto& [key, value] : members) {
        if (key != kAutosaveMember) continue;
        if (metadata != nullptr) return fail(fmt::format("duplicate field `{}`", kAutosaveMember));
        metadata = &value;
    }
    if (metadata == nullptr) return fail(fmt::format("missing field `{}`", kAutosaveMember));
    auto autosave = json::from_content<AutosaveMetadata>(*metadata);
    if (!autosave) return fail(std::move(autosave.error()));
    return AutosaveFile{.project = std::move(*project), .autosave = std::move(*autosave)};
}

}  // namespace tiberlin::project

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::project::AutosaveMetadata)
