#pragma once
// The show's runtime variables by id, in the order they were defined: the
// order of the project file they were loaded from, new ones after. A save
// writes them in this order, so saving a loaded show gives back its file.

#include <cstddef>
#include <list>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "variables/variable.hpp"

namespace tiberlin::variables {

class VariableTable {
public:
    using value_type = std::pair<const RuntimeVariableId, RuntimeVariable>;
    using iterator = std::list<value_type>::iterator;
    using const_iterator = std::list<value_type>::const_iterator;

    VariableTable() = default;
    VariableTable(const VariableTable& other) : entries_(other.entries_) { reindex(); }
    VariableTable& operator=(const VariableTable& other) {
        if (this != &other) *this = VariableTable(other);
        return *this;
    }
    // Moving a list keeps its nodes, so the index stays valid.
    VariableTable(VariableTable&&) noexcept = default;
    VariableTable& operator=(VariableTable&&) noexcept = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        index_.clear();
        entries_.clear();
    }

    iterator find(const RuntimeVariableId& id) {
        const auto found = index_.find(id);
        return found == index_.end() ? entries_.end() : found->second;
    }
    const_iterator find(const RuntimeVariableId& id) const {
        const auto found = index_.find(id);
        return found == index_.end() ? entries_.end() : const_iterator(found->second);
    }
    bool contains(const RuntimeVariableId& id) const { return index_.contains(id); }
    RuntimeVariable& at(const RuntimeVariableId& id) {
        const auto found = find(id);
        if (found == end()) throw std::out_of_range("VariableTable::at");
        return found->second;
    }
    const RuntimeVariable& at(const RuntimeVariableId& id) const {
        const auto found = find(id);
        if (found == end()) throw std::out_of_range("VariableTable::at");
        return found->second;
    }
    // Appends unless the id is there; the entry of the id either way.
    std::pair<iterator, bool> emplace(RuntimeVariableId id, RuntimeVariable variable) {
        if (const auto found = find(id); found != end()) return {found, false};
        entries_.emplace_back(id, std::move(variable));
        const auto added = std::prev(entries_.end());
        index_.emplace(std::move(id), added);
        return {added, true};
    }
    // A known id keeps its place and takes the new variable.
    std::pair<iterator, bool> insert_or_assign(RuntimeVariableId id, RuntimeVariable variable) {
        if (const auto found = find(id); found != end()) {
            found->second = std::move(variable);
            return {found, false};
        }
        return emplace(std::move(id), std::move(variable));
    }
    iterator erase(iterator at) {
        index_.erase(at->first);
        return entries_.erase(at);
    }
    std::size_t erase(const RuntimeVariableId& id) {
        const auto found = find(id);
        if (found == end()) return 0;
        erase(found);
        return 1;
    }

private:
    void reindex() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(it->first, it);
    }

    std::list<value_type> entries_;
    std::unordered_map<RuntimeVariableId, iterator> index_;
};

}  // namespace tiberlin::variables
