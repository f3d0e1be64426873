#pragma once
// What a template refers to outside itself: media files, buses, profiles,
// other cues and runtime variables, each classified against a show.

#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::templates {

enum class DependencyKind {
    media,
    audio_bus,
    osc_profile,
    midi_profile,
    http_profile,
    ma3_profile,
    qlab_profile,
    resolume_profile,
    internal_cue,
    output,
    variable,
};

enum class DependencyClassification { embedded, referenced, unresolved, optional, incompatible };

// The wording preview messages use for a kind: "audio bus", "OSC profile"…
std::string_view dependency_kind_label(DependencyKind kind);
// "Embedded", "Referenced"…, as preview warnings print a classification.
std::string dependency_classification_name(DependencyClassification classification);

struct DependencyItem {
    // A bus, profile, output, variable or cue id, or a media path.
    std::string id;
    DependencyKind kind = DependencyKind::media;
    std::string name;
    DependencyClassification classification = DependencyClassification::referenced;
    bool operator==(const DependencyItem&) const = default;
};

struct DependencySummary {
    std::vector<DependencyItem> items;
    bool operator==(const DependencySummary&) const = default;
};

}  // namespace tiberlin::templates

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(templates::DependencyKind, "DependencyKind", "media", "audio_bus", "osc_profile",
                            "midi_profile", "http_profile", "ma3_profile", "qlab_profile", "resolume_profile",
                            "internal_cue", "output", "variable");

TIBERLIN_JSON_DESCRIBE_ENUM(templates::DependencyClassification, "DependencyClassification", "embedded", "referenced",
                            "unresolved", "optional", "incompatible");

TIBERLIN_JSON_DESCRIBE(templates::DependencyItem, "DependencyItem",
                       member("id", &T::id),
                       member("kind", &T::kind),
                       member("name", &T::name),
                       member("classification", &T::classification));

TIBERLIN_JSON_DESCRIBE(templates::DependencySummary, "DependencySummary",
                       member("items", &T::items));

}  // namespace tiberlin::json

// Compiled once, in dependency.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::DependencyItem)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::DependencySummary)
