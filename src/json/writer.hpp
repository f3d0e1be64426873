#pragma once
// The two writers every record is written through: pretty JSON text in
// declaration order (files) and json::Value (replies, events, state).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tiberlin::json {

class Writer {
public:
    virtual ~Writer() = default;
    // Whether records should hand their members over in ascending name
    // order rather than in declaration order.
    virtual bool sorted_members() const { return false; }
    virtual void null() = 0;
    virtual void boolean(bool v) = 0;
    virtual void u64(std::uint64_t v) = 0;
    virtual void i64(std::int64_t v) = 0;
    virtual void f64(double v) = 0;
    // 32-bit floats: shortest 32-bit digits in text, widened to 64 bits in values.
    virtual void f32(float v) = 0;
    virtual void string(std::string_view v) = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view k) = 0;
    virtual void end_object() = 0;

    // Whether the writer writes compact text with the members of every
    // object in ascending name order, and so takes a value already written
    // that way through state_text.
    virtual bool takes_state_text() const { return false; }
    // Only called when takes_state_text() is true.
    virtual void state_text(std::string_view text) { (void)text; }
};

class TextWriter final : public Writer {
public:
    explicit TextWriter(bool pretty) : pretty_(pretty) {}

    void null() override;
    void boolean(bool v) override;
    void u64(std::uint64_t v) override;
    void i64(std::int64_t v) override;
    void f64(double v) override;
    void f32(float v) override;
    void string(std::string_view v) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    bool pretty_;
    // Per open container: whether it already holds an element.
    std::vector<bool> has_items_;
    bool after_key_ = false;
};

class ValueWriter final : public Writer {
public:
    void null() override { put(Value()); }
    void boolean(bool v) override { put(Value(v)); }
    void u64(std::uint64_t v) override { put(Value(v)); }
    void i64(std::int64_t v) override { put(Value(static_cast<long long>(v))); }
    void f64(double v) override { put(Value(v)); }
    void f32(float v) override { put(Value(static_cast<double>(v))); }
    void string(std::string_view v) override { put(Value(v)); }
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override { pending_key_.assign(k); }
    void end_object() override;

    Value take() { return std::move(root_); }

private:
    Value& put(Value v);

    Value root_;
    std::vector<Value*> stack_;
    std::string pending_key_;
};

void write_escaped(std::string& out, std::string_view text);
void write_value(Writer& w, const Value& value);
void write_value(Writer& w, const Content& content);

}  // namespace tiberlin::json
