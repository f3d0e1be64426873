#pragma once
// The identity of a cue: one text, compared and hashed byte for byte. Any text
// is an id (reading accepts it unchanged); new cues get UUID text.

#include <functional>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace tiberlin::cue {

struct CueId {
    std::string text;

    CueId() = default;
    explicit CueId(std::string t) : text(std::move(t)) {}
    explicit CueId(std::string_view t) : text(t) {}
    explicit CueId(const char* t) : text(t) {}

    const std::string& str() const { return text; }
    bool operator==(const CueId&) const = default;
    auto operator<=>(const CueId&) const = default;
    bool operator==(std::string_view other) const { return text == other; }
};

// `CueId("…")` with the text quoted and escaped, as log lines print ids.
std::string debug_form(const CueId& id);

}  // namespace tiberlin::cue

template <>
struct std::hash<tiberlin::cue::CueId> {
    std::size_t operator()(const tiberlin::cue::CueId& id) const noexcept { return std::hash<std::string>{}(id.text); }
};

namespace tiberlin::json {

template <>
struct Codec<cue::CueId> {
    static Read<cue::CueId> read(Input& in) {
        auto text = Codec<std::string>::read(in);
        if (!text) return std::unexpected(text.error());
        return cue::CueId(std::move(*text));
    }
    static void write(Writer& w, const cue::CueId& id) { w.string(id.text); }
};

}  // namespace tiberlin::json
