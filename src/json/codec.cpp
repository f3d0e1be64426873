#include "json/codec.hpp"

namespace tiberlin::json {

Read<double> read_number(Input& in, std::string_view expected) {
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    switch (h->type) {
        case Type::u64:
            return static_cast<double>(h->u);
        case Type::i64:
            return static_cast<double>(h->i);
        case Type::f64:
            return h->f;
        default:
            return std::unexpected(invalid_type(h->unexpected(), expected));
    }
}

Read<Value> Codec<Value>::read(Input& in) {
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    switch (h->type) {
        case Type::null:
            return Value();
        case Type::boolean:
            return Value(h->b);
        case Type::u64:
            return Value(h->u);
        case Type::i64:
            return Value(static_cast<long long>(h->i));
        case Type::f64:
            return Value(h->f);
        case Type::string:
            return Value(h->s);
        case Type::array: {
            Value::Array items;
            while (true) {
                auto more = in.has_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) return Value(std::move(items));
                auto item = json::read<Value>(in);
                if (!item) return item;
                items.push_back(std::move(*item));
            }
        }
        case Type::object: {
            Value::Object members;
            while (true) {
                auto key = in.next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) return Value(std::move(members));
                std::string name(**key);
                auto item = json::read<Value>(in);
                if (!item) return item;
                // A repeated member: the last one wins.
                members.insert_or_assign(std::move(name), std::move(*item));
            }
        }
    }
    return Value();
}

}  // namespace tiberlin::json
