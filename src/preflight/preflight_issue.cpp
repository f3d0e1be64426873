#include "preflight/preflight_issue.hpp"

#include <iterator>
#include <utility>

#include "util/siphash.hpp"

namespace tiberlin::preflight {

void PreflightResult::add(PreflightIssue issue) {
    (issue.severity == PreflightSeverity::error ? errors : warnings).push_back(std::move(issue));
}

void PreflightResult::add_error(std::optional<std::string> cue_id, std::string_view code, std::string_view title,
                                std::string message) {
    errors.push_back(PreflightIssue{PreflightSeverity::error, std::move(cue_id), std::string(code),
                                    std::string(title), std::move(message), std::nullopt});
}

void PreflightResult::add_warning(std::optional<std::string> cue_id, std::string_view code, std::string_view title,
                                  std::string message) {
    warnings.push_back(PreflightIssue{PreflightSeverity::warning, std::move(cue_id), std::string(code),
                                      std::string(title), std::move(message), std::nullopt});
}

void PreflightResult::append(PreflightResult other) {
    errors.insert(errors.end(), std::make_move_iterator(other.errors.begin()),
                  std::make_move_iterator(other.errors.end()));
    warnings.insert(warnings.end(), std::make_move_iterator(other.warnings.begin()),
                    std::make_move_iterator(other.warnings.end()));
}

std::string compute_condition_hash(std::string_view key) {
    util::SipHasher13 hasher;
    hasher.write_str(key);
    return hasher.hex();
}

}  // namespace tiberlin::preflight

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::preflight::PreflightIssue)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::preflight::PreflightResult)
