#pragma once
// json::Value: a parsed JSON document whose objects are ordered by key (so
// anything written through it lists members in ascending byte order), and
// json::Content: a buffered JSON document that keeps member order and repeats,
// for readers that must decide later how to read what they held.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tiberlin::json {

enum class Type { null, boolean, u64, i64, f64, string, array, object };

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : data_(v) {}
    Value(int v) { set_signed(v); }
    Value(long v) { set_signed(v); }
    Value(long long v) { set_signed(v); }
    Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(unsigned long v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(double v) : data_(v) {}
    // A 32-bit float is widened first, as every value writer does.
    Value(float v) : data_(static_cast<double>(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(std::string_view v) : data_(std::string(v)) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(Array v) : data_(std::move(v)) {}
    Value(Object v) : data_(std::move(v)) {}

    static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
    static Value object(std::initializer_list<std::pair<const std::string, Value>> members = {}) {
        return Value(Object(members));
    }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::null; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_string() const { return type() == Type::string; }
    bool is_array() const { return type() == Type::array; }
    bool is_object() const { return type() == Type::object; }
    bool is_number() const { return type() == Type::u64 || type() == Type::i64 || type() == Type::f64; }
    bool is_integer() const { return type() == Type::u64 || type() == Type::i64; }

    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data_); }
    const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data_); }
    const double* as_f64() const { return std::get_if<double>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }
    // Any number as a double (integers converted), else none.
    bool number(double& out) const;

    // Object member look-up; null when this is no object or has no such member.
    const Value* find(std::string_view key) const;
    // Object member access that makes this an object when it is null.
    Value& operator[](std::string_view key);

    bool operator==(const Value& other) const = default;

    // The alternatives, in the order of Type, as json::Content holds them.
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
    const Data& data() const { return data_; }

private:
    // Non-negative integers are always held as u64, so equal numbers compare equal.
    void set_signed(long long v) {
        data_ = v >= 0 ? Data(static_cast<std::uint64_t>(v)) : Data(static_cast<std::int64_t>(v));
    }

    Data data_;
};

struct Content {
    using Array = std::vector<Content>;
    using Object = std::vector<std::pair<std::string, Content>>;

    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

    Type type() const { return static_cast<Type>(data.index()); }
};

// What code written once for both kinds of tree reads.
inline const Value::Data& data_of(const Value& v) { return v.data(); }
inline const decltype(Content::data)& data_of(const Content& c) { return c.data; }

// Compact JSON text of a value (the wire form): {"a":[],"b":{}}.
std::string dump(const Value& value);

}  // namespace tiberlin::json
