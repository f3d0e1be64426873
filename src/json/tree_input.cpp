/*
 * Walks a JSON tree already in memory as a pull reader. `next_` points at the node to be read
 * next, and `frames_` holds a cursor for each open array or object, innermost last. `head()`
 * consumes the node and opens a frame if it is a container; `has_element()` or `next_key()` then
 * points `next_` at one child after another and drops the frame once the children run out. Each
 * read uses up `next_`, so a second read needs one of those calls in between.
 */
#include "json/tree_input.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace tiberlin::json {

namespace {

template <class Node>
Head head_of(const Node& v) {
    const auto& data = data_of(v);
    Head h;
    h.type = v.type();
    switch (h.type) {
        case Type::boolean:
            h.b = std::get<bool>(data);
            break;
        case Type::u64:
            h.u = std::get<std::uint64_t>(data);
            break;
        case Type::i64:
            h.i = std::get<std::int64_t>(data);
            break;
        case Type::f64:
            h.f = std::get<double>(data);
            break;
        case Type::string:
            h.s = std::get<std::string>(data);
            break;
        // Null, arrays and objects carry no payload here; the type alone tells the caller how to
        // go on.
        default:
            break;
    }
    return h;
}

template <class Node>
std::size_t size_of(const Node& v) {
    // Scalars count as size 0, the same as an empty container, so callers that care check the type
    // first.
    if (auto* a = std::get_if<typename Node::Array>(&data_of(v))) return a->size();
    if (auto* o = std::get_if<typename Node::Object>(&data_of(v))) return o->size();
    return 0;
}

template <class Node>
const Node& element_at(const Node& v, std::size_t i) {
    return std::get<typename Node::Array>(data_of(v))[i];
}

}  // namespace

template <class Node>
InputKind TreeInput<Node>::kind() const {
    return std::is_same_v<Node, Value> ? InputKind::value : InputKind::buffered;
}

// Clearing `next_` means a node is handed out once; the pointer stays null until a child is
// selected.
template <class Node>
const Node* TreeInput<Node>::take() {
    const Node* node = next_;
    next_ = nullptr;
    return node;
}

template <class Node>
Read<Head> TreeInput<Node>::head() {
    const Node* node = take();
    Head h = head_of(*node);
    if (h.type == Type::array || h.type == Type::object) {
        Frame f{node, 0, size_of(*node), {}};
        if constexpr (std::is_same_v<Node, Value>) {
            if (h.type == Type::object) f.member = node->as_object()->begin();
        }
        // An empty container gets a frame too; the first `has_element()` or `next_key()` finds
        // index 0 at size 0 and pops it.
        frames_.push_back(f);
    }
    return h;
}

template <class Node>
Read<bool> TreeInput<Node>::take_null() {
    // Only peeks: a node that isn't null stays in `next_`, so the caller can still read it with
    // `head()`.
    if (next_->type() != Type::null) return false;
    take();
    return true;
}

template <class Node>
Read<bool> TreeInput<Node>::has_element() {
    Frame& f = frames_.back();
    if (f.index >= f.size) {
        frames_.pop_back();
        return false;
    }
    next_ = &element_at(*f.container, f.index++);
    return true;
}

// For a reader that stops after a fixed number of elements, without the `has_element()` call that
// would have popped the frame. With 3 elements and 2 read, index 2 is below size 3, so the result
// is an error and the frame stays.
template <class Node>
Read<void> TreeInput<Node>::finish_array(std::size_t consumed) {
    const Frame f = frames_.back();
    if (f.index < f.size) {
        if constexpr (std::is_same_v<Node, Value>) {
            return std::unexpected(invalid_length(f.size, "fewer elements in array"));
        } else {
            return std::unexpected(
                invalid_length(f.size, fmt::format("{} element{} in sequence", consumed, consumed == 1 ? "" : "s")));
        }
    }
    frames_.pop_back();
    return {};
}

template <class Node>
Read<std::optional<std::string_view>> TreeInput<Node>::next_key() {
    Frame& f = frames_.back();
    if (f.index >= f.size) {
        frames_.pop_back();
        return std::optional<std::string_view>();
    }
    ++f.index;
    // A map has no access by position, so a Value's frame keeps an iterator that moves in step
    // with `index`; Content is indexed directly, less one because `index` has already advanced.
    if constexpr (std::is_same_v<Node, Value>) {
        auto it = f.member++;
        next_ = &it->second;
        return std::optional<std::string_view>(it->first);
    } else {
        const auto& m = std::get<Content::Object>(f.container->data)[f.index - 1];
        next_ = &m.second;
        return std::optional<std::string_view>(m.first);
    }
}

template <class Node>
Read<void> TreeInput<Node>::skip_value() {
    // The node's children were never entered, so no frame has to be unwound.
    take();
    return {};
}

template <class Node>
Read<Content> TreeInput<Node>::capture() {
    const Node* node = take();
    if constexpr (std::is_same_v<Node, Value>) {
        return to_content(*node);
    } else {
        return *node;
    }
}

// A bare string names a variant without payload. An object must have exactly one member: {"a": 1}
// gives "a" and leaves `next_` at 1. No frame is pushed for that object, so nothing has to be
// closed after the payload.
template <class Node>
Read<EnumHead> TreeInput<Node>::enum_head() {
    const Node* node = take();
    const Type type = node->type();
    if (type == Type::string) return EnumHead{head_of(*node).s, false};
    if (type != Type::object) return std::unexpected(invalid_type(head_of(*node).unexpected(), "string or map"));
    if (size_of(*node) != 1) return std::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
    const auto& member = *std::get<typename Node::Object>(data_of(*node)).begin();
    next_ = &member.second;
    return EnumHead{member.first, true};
}

template <class Node>
Read<void> TreeInput<Node>::enum_unit_end() {
    const Node* node = take();
    if (node->type() == Type::null) return {};
    if constexpr (std::is_same_v<Node, Content>) {
        // Buffered input also takes an empty object as the unit value.
        if (node->type() == Type::object && size_of(*node) == 0) return {};
    }
    return std::unexpected(invalid_type(head_of(*node).unexpected(), "unit"));
}

// The member bodies are visible only here, and the header declares both instantiations extern, so
// they must be generated in this file.
template class TreeInput<Value>;
template class TreeInput<Content>;

Content to_content(const Value& value) {
    Content out;
    std::visit(
        [&out](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            // Nested nodes have different types in the two trees, so containers are rebuilt
            // recursively; members come out in the map's ascending key order.
            if constexpr (std::is_same_v<V, Value::Array>) {
                Content::Array items;
                items.reserve(v.size());
                for (const auto& item : v) items.push_back(to_content(item));
                out.data = std::move(items);
            } else if constexpr (std::is_same_v<V, Value::Object>) {
                Content::Object members;
                members.reserve(v.size());
                for (const auto& [k, item] : v) members.emplace_back(k, to_content(item));
                out.data = std::move(members);
            } else {
                out.data = v;  // the scalars are held alike
            }
        },
        value.data());
    return out;
}

Unexpected Head::unexpected() const {
    // The kinds begin with the types, in the same order; only the field of
    // the kind is ever read.
    static_assert(static_cast<int>(Unexpected::Kind::map) == static_cast<int>(Type::object));
    return {.kind = static_cast<Unexpected::Kind>(type), .b = b, .u = u, .i = i, .f = f, .s = s};
}

}  // namespace tiberlin::json
