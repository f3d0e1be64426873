#pragma once
// Reading a request's parameters, member by member. One rule for every
// method: a member of the wrong JSON type counts as missing, and when
// `params` is not an object every member is missing. Lists are read
// leniently: elements that do not read are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/id.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tiberlin::ipc::server {

class Params {
public:
    // Views `params`, which must outlive this.
    explicit Params(const json::Value& params) : params_(params) {}

    // The member as it stands; null when absent or when `params` is no object.
    const json::Value* get(std::string_view name) const { return params_.find(name); }

    // A JSON string.
    std::optional<std::string> text(std::string_view name) const;
    // A JSON string taken as a cue id.
    std::optional<cue::CueId> cue_id(std::string_view name) const;
    // A JSON number written as a non-negative integer without fraction or
    // exponent that fits in 64 bits.
    std::optional<std::uint64_t> unsigned_integer(std::string_view name) const;
    // A JSON number written as an integer that fits in 64 signed bits.
    std::optional<std::int64_t> signed_integer(std::string_view name) const;
    // Any JSON number.
    std::optional<double> real(std::string_view name) const;
    // Any JSON number within the range of a 32-bit float, narrowed to it; a
    // finite number beyond that range counts as invalid.
    std::optional<float> real32(std::string_view name) const;
    // JSON true or false.
    std::optional<bool> boolean(std::string_view name) const;
    // A JSON string that is one of the enumeration's spellings.
    template <json::EnumType E>
    std::optional<E> spelling(std::string_view name) const {
        auto t = text(name);
        return t ? json::from_spelling<E>(*t) : std::nullopt;
    }
    // A JSON string: one of the enumeration's spellings, any other text
    // `otherwise`.
    template <json::EnumType E>
    std::optional<E> spelled(std::string_view name, E otherwise) const {
        auto t = text(name);
        if (!t) return std::nullopt;
        return json::from_spelling<E>(*t).value_or(otherwise);
    }

    // The member read as a record with the record's own reader; none when
    // absent, else the record or the reader's error text.
    template <class T>
    std::optional<Result<T>> record(std::string_view name) const {
        const json::Value* v = get(name);
        if (!v) return std::nullopt;
        return json::from_value<T>(*v);
    }
    // The same, none too when the member does not read.
    template <class T>
    std::optional<T> readable(std::string_view name) const {
        auto read = record<T>(name);
        if (!read || !*read) return std::nullopt;
        return std::move(**read);
    }

    // The whole params read as a record with the record's own reader.
    template <class T>
    Result<T> whole() const {
        return json::from_value<T>(params_);
    }

    // A list read leniently: the elements that read, in order; empty when the
    // member is absent or no array.
    template <class T>
    std::vector<T> lenient_list(std::string_view name) const {
        std::vector<T> items;
        const json::Value* v = get(name);
        if (!v || !v->is_array()) return items;
        for (const json::Value& element : *v->as_array()) {
            if (auto item = json::from_value<T>(element)) items.push_back(std::move(*item));
        }
        return items;
    }

private:
    const json::Value& params_;
};

}  // namespace tiberlin::ipc::server
