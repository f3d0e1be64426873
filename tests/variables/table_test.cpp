/*
 * Checks that VariableTable works as a map by id that also remembers the order of definition. One
 * table goes through replacing, erasing, adding, copying and moving, and each step builds on the
 * contents left by the one before. After each group of edits the iteration order is compared as a
 * list of ids, and lookups show that the index still matches it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variables/table.hpp"

namespace tiberlin::variables {
namespace {

RuntimeVariable named(std::string id, double value = 0) {
    RuntimeVariable v;
    // id is copied here and moved on the next line; swapping the two would fill v.id from a
    // moved-from string.
    v.id = id;
    v.name = std::move(id);
    v.type = RuntimeVariableType::number();
    v.default_value = RuntimeVariableValue::number(0);
    v.runtime_value = RuntimeVariableValue::number(value);
    return v;
}

std::vector<std::string> ids(const VariableTable& table) {
    std::vector<std::string> out;
    for (const auto& [id, variable] : table) out.push_back(id);
    return out;
}

TEST(VariableTable, KeepsTheOrderOfDefinitionThroughEveryEdit) {
    VariableTable table;
    // The ids are deliberately not alphabetical, so a table that sorted its keys would fail at
    // once.
    for (const char* id : {"zeta", "alpha", "mid", "beta"}) table.insert_or_assign(id, named(id));
    EXPECT_EQ(ids(table), (std::vector<std::string>{"zeta", "alpha", "mid", "beta"}));

    // Replacing keeps the place; a repeated emplace changes nothing.
    table.insert_or_assign("alpha", named("alpha", 5));
    EXPECT_FALSE(table.emplace("zeta", named("zeta", 9)).second);
    EXPECT_EQ(ids(table), (std::vector<std::string>{"zeta", "alpha", "mid", "beta"}));
    EXPECT_EQ(table.at("alpha").runtime_value, RuntimeVariableValue::number(5));
    EXPECT_EQ(table.at("zeta").runtime_value, RuntimeVariableValue::number(0));

    // Removing closes the gap; new ones come last.
    EXPECT_EQ(table.erase("mid"), 1U);
    table.erase(table.find("zeta"));
    table.insert_or_assign("new", named("new"));
    // "mid" was erased above, so it returns as a new entry at the end and not in its old place.
    table.emplace("mid", named("mid"));
    EXPECT_EQ(ids(table), (std::vector<std::string>{"alpha", "beta", "new", "mid"}));
    EXPECT_EQ(table.size(), 4U);
    EXPECT_FALSE(table.contains("zeta"));
    EXPECT_EQ(table.find("zeta"), table.end());
    EXPECT_THROW((void)table.at("zeta"), std::out_of_range);

    // A copy has an index of its own; a move keeps the original's.
    VariableTable copy = table;
    table.erase("alpha");
    // "alpha" was erased from the original only, so the copy must still list it.
    EXPECT_EQ(ids(copy), (std::vector<std::string>{"alpha", "beta", "new", "mid"}));
    copy.at("beta").name = "changed";
    EXPECT_EQ(table.at("beta").name, "beta");
    VariableTable moved = std::move(copy);
    EXPECT_EQ(moved.find("mid")->second.id, "mid");
    // Erasing after the move shows that the moved index can still be edited, with "mid" closing up
    // behind "beta".
    moved.erase("new");
    EXPECT_EQ(ids(moved), (std::vector<std::string>{"alpha", "beta", "mid"}));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved.contains("beta"));
}

}  // namespace
}  // namespace tiberlin::variables
