#pragma once
// Streaming reader of JSON text: pulls one token at a time so that records are
// read straight from the bytes, with exact error texts and positions.

#include <string>
#include <string_view>
#include <vector>

#include "json/input.hpp"

namespace tiberlin::json {

// Nesting deeper than this many levels is refused (hostile input must not
// exhaust the stack): at most limit - 1 open containers.
inline constexpr int kDepthLimit = 128;

class TextInput final : public Input {
public:
    explicit TextInput(std::string_view text) : src_(text) {}

    InputKind kind() const override { return InputKind::text; }
    Read<Head> head() override;
    Read<bool> take_null() override;
    Read<bool> has_element() override;
    Read<void> finish_array(std::size_t consumed) override;
    Read<std::optional<std::string_view>> next_key() override;
    Read<void> skip_value() override;
    Read<Content> capture() override;
    Read<EnumHead> enum_head() override;
    Read<void> enum_unit_end() override;
    Error locate(Error e) override;

    // After the top-level value: only whitespace may follow.
    Read<void> finish_document();

private:
    struct Frame {
        bool object;
        bool first;
    };

    int skip_ws();
    Error error_here(std::string_view message) const;  // at the last consumed byte
    Error error_peek(std::string_view message) const;  // at the next byte
    std::string position_suffix(std::size_t index) const;
    Read<void> colon();
    Read<void> parse_ident(std::string_view word);
    Read<Head> parse_number();
    Read<std::string_view> parse_string();
    Read<void> parse_escape();
    Read<unsigned> parse_hex4();
    Read<void> enter(bool object);
    void leave();
    // Past the comma before the next element or member of the innermost
    // container: the byte there, or kClosed once `close` ended it.
    Read<int> next_in(char close, std::string_view expected, std::string_view eof);
    static constexpr int kClosed = -2;

    std::string_view src_;
    std::size_t pos_ = 0;
    int depth_left_ = kDepthLimit;
    bool pending_colon_ = false;
    std::vector<Frame> frames_;
    std::string scratch_;
};

}  // namespace tiberlin::json
