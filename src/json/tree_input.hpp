#pragma once
// Readers over JSON already held in memory: a parsed json::Value (request
// parameters; objects ordered by key, repeats already merged) and buffered
// json::Content (member order and repeats kept). Neither carries positions;
// their wordings for a too-long array differ as the front end sees them.

#include <vector>

#include "json/input.hpp"

namespace tiberlin::json {

template <class Node>
class TreeInput final : public Input {
public:
    explicit TreeInput(const Node& root) : next_(&root) {}

    InputKind kind() const override;
    Read<Head> head() override;
    Read<bool> take_null() override;
    Read<bool> has_element() override;
    Read<void> finish_array(std::size_t consumed) override;
    Read<std::optional<std::string_view>> next_key() override;
    Read<void> skip_value() override;
    Read<Content> capture() override;
    Read<EnumHead> enum_head() override;
    Read<void> enum_unit_end() override;

private:
    struct Frame {
        const Node* container;
        std::size_t index;  // next element or member
        std::size_t size;
        Value::Object::const_iterator member;  // objects of a json::Value only
    };

    const Node* take();

    const Node* next_ = nullptr;
    std::vector<Frame> frames_;
};

using ValueInput = TreeInput<Value>;
using ContentInput = TreeInput<Content>;

extern template class TreeInput<Value>;
extern template class TreeInput<Content>;

Content to_content(const Value& value);

}  // namespace tiberlin::json
