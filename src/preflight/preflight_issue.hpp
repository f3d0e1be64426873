#pragma once
// What a preflight run reports: findings with a constant code, a title and a
// message for people, split into errors (the show is not ready) and warnings
// (worth a look). Every check appends to one `PreflightResult`, each list in
// the order its findings were made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::preflight {

enum class PreflightSeverity : std::uint8_t { error, warning };

struct PreflightIssue {
    PreflightSeverity severity = PreflightSeverity::error;
    // The cue the finding is about; none for project-wide findings.
    std::optional<std::string> cue_id;
    // Dotted and constant ("audio_binding.unbound"); the part before the
    // first dot names the area.
    std::string code;
    std::string title;
    std::string message;
    // 16 hex digits naming the precise condition; most findings carry none.
    std::optional<std::string> condition_hash;

    bool operator==(const PreflightIssue&) const = default;
};

struct PreflightResult {
    std::vector<PreflightIssue> errors;
    std::vector<PreflightIssue> warnings;

    // Into the list of its severity, at the end.
    void add(PreflightIssue issue);
    void add_error(std::optional<std::string> cue_id, std::string_view code, std::string_view title,
                   std::string message);
    void add_warning(std::optional<std::string> cue_id, std::string_view code, std::string_view title,
                     std::string message);
    // Another result's errors and warnings after these, in their order.
    void append(PreflightResult other);

    bool operator==(const PreflightResult&) const = default;
};

// The condition hash of a key: SipHash-1-3 (keys zero) over the key's bytes
// and one 0xFF byte, as 16 lower-case hex digits. The same key gives the
// same hash in every run and process.
std::string compute_condition_hash(std::string_view key);

}  // namespace tiberlin::preflight

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(preflight::PreflightSeverity, "PreflightSeverity", "error", "warning");

template <>
struct Describe<preflight::PreflightIssue> {
    using T = preflight::PreflightIssue;
    static constexpr std::string_view name = "PreflightIssue";
    template <class = void>
    static auto members() {
        // "cue_id" is written as null when absent; "condition_hash" is left out.
        return json::members(member("severity", &T::severity), member("cue_id", &T::cue_id).defaulted(),
                             member("code", &T::code), member("title", &T::title), member("message", &T::message),
                             member("condition_hash", &T::condition_hash).defaulted().omit_when_none());
    }
};

TIBERLIN_JSON_DESCRIBE(preflight::PreflightResult, "PreflightResult",
                       member("errors", &T::errors),
                       member("warnings", &T::warnings));

}  // namespace tiberlin::json

// Compiled once, in preflight_issue.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::preflight::PreflightIssue)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::preflight::PreflightResult)
