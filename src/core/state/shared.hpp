#pragma once
// A large section of the engine state held as one immutable value that
// copies of the state share: copying it is a pointer copy, so a reader can
// take the whole state under the engine lock and write it after. It is
// written as the value itself and compared by value. Its text in name order
// is written once, by the first reply that needs it, and reused by the
// replies after until the section is replaced.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "json/sorted_json_writer.hpp"
#include "json/codec.hpp"

namespace tiberlin::core {

template <class T>
class Shared {
public:
    Shared() : node_(empty_node()) {}
    explicit Shared(T value) : node_(std::make_shared<const Node>(std::move(value))) {}

    const T& get() const { return node_->value; }
    const T& operator*() const { return node_->value; }
    const T* operator->() const { return &node_->value; }

    // The value as SortedJsonWriter writes it. The texts the value holds
    // itself (each cue's) are borrowed, not copied: they live as long as
    // the value.
    const json::SplicedText& sorted_text() const {
        std::call_once(node_->written, [this] {
            // Written where the thread's buffers are warm, then kept at its
            // exact size.
            json::SortedJsonWriter::Lease w;
            w->borrow_from(json::kBorrowedRunBytes);
            json::Codec<T>::write(*w, node_->value);
            node_->text = w->take_spliced();
        });
        return node_->text;
    }

    bool empty() const
        requires requires(const T& t) { t.empty(); }
    {
        return node_->value.empty();
    }
    std::size_t size() const
        requires requires(const T& t) { t.size(); }
    {
        return node_->value.size();
    }
    decltype(auto) operator[](std::size_t i) const
        requires requires(const T& t) { t[i]; }
    {
        return node_->value[i];
    }
    auto begin() const
        requires requires(const T& t) { t.begin(); }
    {
        return node_->value.begin();
    }
    auto end() const
        requires requires(const T& t) { t.end(); }
    {
        return node_->value.end();
    }

    bool operator==(const Shared& other) const { return node_ == other.node_ || get() == other.get(); }

private:
    struct Node {
        explicit Node(T v) : value(std::move(v)) {}
        const T value;
        mutable std::once_flag written;
        mutable json::SplicedText text;
    };
    static const std::shared_ptr<const Node>& empty_node() {
        static const std::shared_ptr<const Node> empty = std::make_shared<const Node>(T{});
        return empty;
    }

    std::shared_ptr<const Node> node_;
};

}  // namespace tiberlin::core

namespace tiberlin::json {

template <class T>
struct Codec<core::Shared<T>> {
    static Read<core::Shared<T>> read(Input& in) {
        auto value = json::read<T>(in);
        if (!value) return std::unexpected(value.error());
        return core::Shared<T>(std::move(*value));
    }
    static void write(Writer& w, const core::Shared<T>& v) {
        if (auto* sorted = dynamic_cast<json::SortedJsonWriter*>(&w)) {
            sorted->spliced(v.sorted_text());
            return;
        }
        Codec<T>::write(w, *v);
    }
};

}  // namespace tiberlin::json
