/*
 * Turns single members of a request into C++ values. Each reader looks the member up through get,
 * checks its JSON type and gives an empty optional when either step fails, so callers choose
 * between an error and a default. cue_id builds on text, and real32 on real.
 */
#include "ipc/server/params.hpp"

#include <cmath>
#include <limits>

namespace tiberlin::ipc::server {

std::optional<std::string> Params::text(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

std::optional<cue::CueId> Params::cue_id(std::string_view name) const {
    auto id = text(name);
    if (!id) return std::nullopt;
    return cue::CueId(std::move(*id));
}

std::optional<std::uint64_t> Params::unsigned_integer(std::string_view name) const {
    // The reader keeps integer literals as integers (non-negative ones as
    // u64) and everything with a fraction, an exponent or beyond 64 bits as
    // a double, so the type alone tells how the number was written.
    const json::Value* v = get(name);
    if (!v) return std::nullopt;
    if (const auto* u = v->as_u64()) return *u;
    return std::nullopt;
}

std::optional<std::int64_t> Params::signed_integer(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v) return std::nullopt;
    if (const auto* i = v->as_i64()) return *i;
    if (const auto* u = v->as_u64()) {
        // Non-negative literals arrive as u64, so they are range-checked before the cast:
        // 9223372036854775807 passes, and one more gives nothing.
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*u);
        }
    }
    return std::nullopt;
}

std::optional<double> Params::real(std::string_view name) const {
    const json::Value* v = get(name);
    double out = 0;
    if (!v || !v->number(out)) return std::nullopt;
    return out;
}

std::optional<float> Params::real32(std::string_view name) const {
    auto wide = real(name);
    if (!wide) return std::nullopt;
    // Only finite values are refused for size, 1e39 and -1e39 alike; a non-finite one goes
    // straight to the cast. Precision is not checked, so 0.1 becomes the nearest float.
    if (std::isfinite(*wide) && std::fabs(*wide) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    return static_cast<float>(*wide);
}

std::optional<bool> Params::boolean(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v || !v->is_bool()) return std::nullopt;
    return *v->as_bool();
}

}  // namespace tiberlin::ipc::server
