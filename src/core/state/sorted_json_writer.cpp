/*
 * Writes JSON text whose object members come out in name order, whatever order the caller gives
 * them in. Each open object collects its values in a frame of its own; closing it sorts the
 * members and appends the finished text to the enclosing frame, or to the root. Arrays are written
 * straight through. The sorted order is cached by the shape of the object, so records of one type
 * are sorted once and then only checked.
 */
#include "core/state/sorted_json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "json/number_text.hpp"

namespace tiberlin::core {

// Hashes the addresses and lengths of the names, not their characters, which is cheap but makes
// the check in order_of necessary.
std::size_t SortedJsonWriter::ShapeHash::operator()(const Shape& shape) const noexcept {
    std::size_t h = shape.size();
    for (const auto& [data, size] : shape) {
        h ^= std::hash<const void*>{}(data) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= size + (h << 3);
    }
    return h;
}

std::string& SortedJsonWriter::out() { return open_frames_ == 0 ? root_ : frames_[open_frames_ - 1].text; }

void SortedJsonWriter::before_value() {
    if (containers_.empty()) return;
    Container& top = containers_.back();
    // Inside an object the separators are written when it closes.
    if (top.object) return;
    if (top.has_items) out().push_back(',');
    top.has_items = true;
}

void SortedJsonWriter::null() {
    before_value();
    out().append("null");
}

void SortedJsonWriter::boolean(bool v) {
    before_value();
    out().append(v ? "true" : "false");
}

void SortedJsonWriter::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out().append(buf, r.ptr);
}

void SortedJsonWriter::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out().append(buf, r.ptr);
}

void SortedJsonWriter::f64(double v) {
    before_value();
    json::append_f64(out(), v);
}

void SortedJsonWriter::f32(float v) {
    before_value();
    json::append_f64(out(), static_cast<double>(v));
}

void SortedJsonWriter::string(std::string_view v) {
    before_value();
    json::write_escaped(out(), v);
}

// Appended as it stands, so `text` must already be one complete JSON value with its own names in
// order.
void SortedJsonWriter::state_text(std::string_view text) {
    before_value();
    out().append(text);
}

void SortedJsonWriter::begin_array() {
    before_value();
    out().push_back('[');
    containers_.push_back({false, false});
}

void SortedJsonWriter::end_array() {
    containers_.pop_back();
    out().push_back(']');
}

void SortedJsonWriter::begin_object() {
    before_value();
    containers_.push_back({true, false});
    // Closed frames stay in frames_ and are cleared for reuse, which keeps their buffers. The
    // reference is taken after any growth, as growth may move the frames.
    if (open_frames_ == frames_.size()) frames_.emplace_back();
    ObjectFrame& frame = frames_[open_frames_++];
    frame.text.clear();
    frame.names.clear();
    frame.members.clear();
}

// A value runs until the next key or the end of the object. Writing b as 1 and then a as 2 leaves
// the text "12", with b at 0 to 1 and a at 1 to 2; end_object turns that into {"a":2,"b":1}.
// Offsets are kept because the text may move as it grows.
void SortedJsonWriter::key(std::string_view k) {
    ObjectFrame& frame = frames_[open_frames_ - 1];
    if (!frame.members.empty()) frame.members.back().value_end = frame.text.size();
    frame.members.push_back({k.data(), frame.names.size(), k.size(), frame.text.size(), frame.text.size()});
    frame.names.append(k);
}

void SortedJsonWriter::reset() {
    root_.clear();
    containers_.clear();
    open_frames_ = 0;
}

const SortedJsonWriter::Order& SortedJsonWriter::order_of(const ObjectFrame& frame) {
    const auto& members = frame.members;
    shape_.clear();
    for (const auto& m : members) shape_.emplace_back(m.name_data, m.name_size);
    if (auto cached = orders_.find(shape_); cached != orders_.end()) {
        // Names are compared, never trusted by their address alone.
        bool same = true;
        for (std::size_t i = 0; same && i < members.size(); ++i)
            same = name_of(frame, members[i]) == cached->second.names[i];
        if (same) return cached->second;
    }

    Order order;
    order.indices.resize(members.size());
    std::iota(order.indices.begin(), order.indices.end(), 0u);
    // Stable, so members with equal names keep the order they were written in.
    std::stable_sort(order.indices.begin(), order.indices.end(), [&](std::uint32_t a, std::uint32_t b) {
        return name_of(frame, members[a]) < name_of(frame, members[b]);
    });
    // names follows the written order, to be compared with the next object of this shape, while
    // prefixes follows the sorted order, in step with indices.
    for (const auto& m : members) order.names.emplace_back(name_of(frame, m));
    for (const std::uint32_t index : order.indices) {
        std::string prefix;
        json::write_escaped(prefix, name_of(frame, members[index]));
        prefix.push_back(':');
        order.prefixes.push_back(std::move(prefix));
    }
    // Objects whose names are data (maps) come in many shapes; keep the table small.
    if (orders_.size() > 4096) orders_.clear();
    // Replaces an entry whose addresses matched but whose names did not. The reference holds until
    // a later call replaces or clears it, so end_object uses it at once.
    return orders_.insert_or_assign(shape_, std::move(order)).first->second;
}

void SortedJsonWriter::end_object() {
    containers_.pop_back();
    ObjectFrame& frame = frames_[open_frames_ - 1];
    if (!frame.members.empty()) frame.members.back().value_end = frame.text.size();
    const Order& order = order_of(frame);

    // From here out() means the enclosing frame or the root, while `frame` still holds the closed
    // object's text to copy from.
    --open_frames_;
    std::string& target = out();
    target.push_back('{');
    for (std::size_t i = 0; i < order.indices.size(); ++i) {
        const Member& m = frame.members[order.indices[i]];
        if (i > 0) target.push_back(',');
        target.append(order.prefixes[i]);
        target.append(frame.text, m.value_start, m.value_end - m.value_start);
    }
    target.push_back('}');
}

}  // namespace tiberlin::core
