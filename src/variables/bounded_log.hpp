#pragma once
// A log that keeps only its newest entries: each new entry goes at the end and
// the oldest leave from the front once there are more than the capacity.
// Iteration and the written form list the entries oldest first.

#include <cstddef>
#include <deque>
#include <vector>

#include "json/codec.hpp"
#include "util/change_stamp.hpp"

namespace tiberlin::variables {

inline constexpr std::size_t log_capacity = 100;

template <class T, std::size_t Capacity = log_capacity>
class BoundedLog {
    static_assert(Capacity >= 1);

public:
    using value_type = T;
    using const_iterator = typename std::deque<T>::const_iterator;
    using const_reverse_iterator = typename std::deque<T>::const_reverse_iterator;

    void push(T entry) {
        entries_.push_back(std::move(entry));
        while (entries_.size() > Capacity) entries_.pop_front();
        stamp_.touch();
    }
    void clear() {
        entries_.clear();
        stamp_.touch();
    }
    // Moves on every push and clear (see util::ChangeStamp).
    std::uint64_t stamp() const { return stamp_.value(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const T& front() const { return entries_.front(); }  // the oldest
    const T& back() const { return entries_.back(); }    // the newest

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    const_reverse_iterator rend() const { return entries_.rend(); }

    // A published copy, oldest first.
    std::vector<T> to_vector() const { return {entries_.begin(), entries_.end()}; }

private:
    std::deque<T> entries_;
    util::ChangeStamp stamp_;
};

}  // namespace tiberlin::variables

namespace tiberlin::json {

// Logs are published only, as a list oldest first; they are never read back.
template <class T, std::size_t Capacity>
struct Codec<variables::BoundedLog<T, Capacity>> {
    static void write(Writer& w, const variables::BoundedLog<T, Capacity>& log) {
        w.begin_array();
        for (const auto& entry : log) Codec<T>::write(w, entry);
        w.end_array();
    }
};

}  // namespace tiberlin::json
