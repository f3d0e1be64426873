#pragma once
// Compact JSON text with the members of every object in ascending byte order
// of their names: the same text as writing a record to a json::Value and
// dumping that, without building the value tree in between. The engine state
// is large (every cue, whole), so its reply text is written this way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.hpp"

namespace tiberlin::core {

class SortedJsonWriter final : public json::Writer {
public:
    void null() override;
    void boolean(bool v) override;
    void u64(std::uint64_t v) override;
    void i64(std::int64_t v) override;
    void f64(double v) override;
    // Widened to 64 bits first, as a json::Value holds it.
    void f32(float v) override;
    void string(std::string_view v) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;
    bool takes_state_text() const override { return true; }
    void state_text(std::string_view text) override;

    std::string take() { return std::move(root_); }
    // The text written so far; valid until the next call.
    std::string_view text() const { return root_; }
    // Ready for a new document; buffers and known member orders are kept.
    void reset();

private:
    struct Member {
        const char* name_data;  // identity of the name, for the order cache
        std::size_t name_start;
        std::size_t name_size;
        std::size_t value_start;
        std::size_t value_end;
    };
    // An object being written: its members' values one after another in
    // `text`, and their names in `names`; put in order when it closes.
    struct ObjectFrame {
        std::string text;
        std::string names;
        std::vector<Member> members;
    };
    struct Container {
        bool object;
        bool has_items;
    };
    using Shape = std::vector<std::pair<const char*, std::size_t>>;
    struct ShapeHash {
        std::size_t operator()(const Shape& shape) const noexcept;
    };
    // The sorted order of one sequence of names, with each name as written
    // ("\"name\":") in that order.
    struct Order {
        std::vector<std::uint32_t> indices;
        std::vector<std::string> names;     // in declaration order, to check a match
        std::vector<std::string> prefixes;  // in sorted order
    };

    std::string& out();
    void before_value();
    std::string_view name_of(const ObjectFrame& frame, const Member& m) const {
        return std::string_view(frame.names).substr(m.name_start, m.name_size);
    }
    // The members of `frame` in ascending name order.
    const Order& order_of(const ObjectFrame& frame);

    std::string root_;
    std::vector<Container> containers_;
    // Frames are kept when their object closes, so later objects at the same
    // depth reuse their buffers.
    std::vector<ObjectFrame> frames_;
    std::size_t open_frames_ = 0;
    // Objects of one record type name their members in the same order: the
    // sorted order is worked out once per sequence of names.
    std::unordered_map<Shape, Order, ShapeHash> orders_;
    Shape shape_;
};

}  // namespace tiberlin::core
