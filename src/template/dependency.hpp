#pragma once
// What a template refers to outside itself: media files, buses, profiles,
// other cues and runtime variables, each classified against a show.

#include <array>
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

template <>
struct Describe<templates::DependencyKind> {
    static constexpr std::string_view name = "DependencyKind";
    static constexpr std::array spellings{
        std::string_view("media"),        std::string_view("audio_bus"),        std::string_view("osc_profile"),
        std::string_view("midi_profile"), std::string_view("http_profile"),     std::string_view("ma3_profile"),
        std::string_view("qlab_profile"), std::string_view("resolume_profile"), std::string_view("internal_cue"),
        std::string_view("output"),       std::string_view("variable")};
};

template <>
struct Describe<templates::DependencyClassification> {
    static constexpr std::string_view name = "DependencyClassification";
    static constexpr std::array spellings{std::string_view("embedded"), std::string_view("referenced"),
                                          std::string_view("unresolved"), std::string_view("optional"),
                                          std::string_view("incompatible")};
};

template <>
struct Describe<templates::DependencyItem> {
    using T = templates::DependencyItem;
    static constexpr std::string_view name = "DependencyItem";
    template <class = void>
    static auto members() {
        return json::members(member("id", &T::id), member("kind", &T::kind), member("name", &T::name),
                             member("classification", &T::classification));
    }
};

template <>
struct Describe<templates::DependencySummary> {
    static constexpr std::string_view name = "DependencySummary";
    template <class = void>
    static auto members() {
        return json::members(member("items", &templates::DependencySummary::items));
    }
};

}  // namespace tiberlin::json

// Compiled once, in dependency.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::DependencyItem)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::DependencySummary)
