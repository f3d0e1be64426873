/*
 * Copies, extends and compares a text held as one own string plus borrowed runs, each marked with
 * the offset in the own string it goes before. for_each_run() merges the two in order, so the
 * bytes are visited in place.
 */
#include "json/spliced_text.hpp"

namespace tiberlin::json {

void SplicedText::append_to(std::string& out) const {
    out.reserve(out.size() + size());
    for_each_run([&](std::string_view run) { out.append(run); });
}

std::string SplicedText::joined() const& {
    std::string out;
    append_to(out);
    return out;
}

std::string SplicedText::joined() && {
    if (borrowed_.empty()) return std::move(own_);
    // `*this` is an lvalue here, so this picks the copying overload, not itself.
    return joined();
}

void SplicedText::append_borrowed(std::string_view text) {
    borrowed_.push_back({own_.size(), text});
    borrowed_bytes_ += text.size();
}

bool SplicedText::operator==(std::string_view text) const {
    if (text.size() != size()) return false;
    bool same = true;
    for_each_run([&](std::string_view run) {
        if (same && text.substr(0, run.size()) != run) same = false;
        // Stays in range even after a mismatch: the sizes matched, and the runs add up to size().
        text.remove_prefix(run.size());
    });
    return same;
}

bool SplicedText::operator==(const SplicedText& other) const {
    if (other.borrowed_.empty()) return *this == std::string_view(other.own_);
    return *this == std::string_view(other.joined());
}

}  // namespace tiberlin::json
