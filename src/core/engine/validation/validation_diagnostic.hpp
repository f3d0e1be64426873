#pragma once
// One finding of the show validation: a missing or unreadable media file, a
// file the audio decoder refuses, or a broken link in the cue hierarchy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::core {

enum class ValidationSeverity : std::uint8_t { error, warning, info };

struct ValidationDiagnostic {
    ValidationSeverity severity = ValidationSeverity::error;
    // "media" or "hierarchy".
    std::string category;
    // None for findings about several cues at once.
    std::optional<std::string> cue_id;
    std::string message;
};

}  // namespace tiberlin::core

namespace tiberlin::json {

template <>
struct Describe<core::ValidationSeverity> {
    static constexpr std::string_view name = "ValidationSeverity";
    // Capitalised, unlike the other enums the engine writes.
    static constexpr std::array<std::string_view, 3> spellings{"Error", "Warning", "Info"};
};

template <>
struct Describe<core::ValidationDiagnostic> {
    using T = core::ValidationDiagnostic;
    static constexpr std::string_view name = "ValidationDiagnostic";
    template <class = void>
    static auto members() {
        // "cue_id" is written as null when absent.
        return json::members(member("severity", &T::severity), member("category", &T::category),
                             member("cue_id", &T::cue_id).defaulted(), member("message", &T::message));
    }
};

}  // namespace tiberlin::json

// Compiled once, in validation_diagnostic.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::ValidationDiagnostic)
