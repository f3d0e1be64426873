#pragma once
// The request methods this build serves, looked up by exact name. The rows
// live with their families (methods_engine.cpp, ...); the table gathers the
// families listed in method_table.cpp.

#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/server/method.hpp"

namespace tiberlin::ipc::server {

class MethodTable {
public:
    // The rows must outlive the table. A name given twice is a programming
    // error: the first row keeps it and `duplicates` lists the name.
    explicit MethodTable(std::initializer_list<MethodFamily> families);

    // The row of exactly this name, or null.
    const Method* find(std::string_view name) const;
    // Every row, in family order.
    const std::vector<const Method*>& rows() const { return rows_; }
    const std::vector<std::string_view>& duplicates() const { return duplicates_; }

private:
    std::unordered_map<std::string_view, const Method*> by_name_;
    std::vector<const Method*> rows_;
    std::vector<std::string_view> duplicates_;
};

// The table of every family of this build, made on first use.
const MethodTable& method_table();

}  // namespace tiberlin::ipc::server
