/*
 * Prints media records as text when a GoogleTest assertion fails. GoogleTest finds PrintTo by
 * argument-dependent lookup, so the overloads must stay in the records' own namespace.
 */
#pragma once
// Readable test failures for the media records.

#include <optional>
#include <ostream>
#include <string>

#include "media/error.hpp"
#include "media/types.hpp"

namespace tiberlin::media {

// An empty value prints nothing at all, so a missing width can be told from width=0.
template <class T>
void print_optional_member(std::ostream& out, const char* name, const std::optional<T>& value) {
    if (value) out << ' ' << name << '=' << *value;
}

// kind appears as its enumerator's number, not a name.
inline void PrintTo(const MediaStreamInfo& s, std::ostream* out) {
    *out << "{index=" << s.index << " kind=" << static_cast<int>(s.kind);
    print_optional_member(*out, "codec", s.codec_name);
    print_optional_member(*out, "duration_ms", s.duration_ms);
    print_optional_member(*out, "rate", s.sample_rate);
    print_optional_member(*out, "channels", s.channels);
    print_optional_member(*out, "layout", s.channel_layout_name);
    print_optional_member(*out, "language", s.language);
    print_optional_member(*out, "width", s.width);
    print_optional_member(*out, "height", s.height);
    *out << '}';
}

inline void PrintTo(const MediaError& e, std::ostream* out) { *out << e.to_text(); }

}  // namespace tiberlin::media
