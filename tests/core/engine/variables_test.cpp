// Runtime variables in the engine: journaled definitions, runtime values
// with their checks, actions, resets, the two logs, and the condition waits
// that variable changes release.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "json/json.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"
#include "support/test_ids.hpp"
#include "variables/actions.hpp"
#include "variables/conditions.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using variables::RuntimeAction;
using variables::RuntimeVariable;
using variables::RuntimeVariableType;
using variables::RuntimeVariableValue;
using variables::VariableAction;
using variables::VariableChangeSource;
using variables::VariableResetPolicy;

// Hands out the ids a test queues, then seeded ones.
class ScriptedIds final : public util::IdSource {
public:
    // Filled by the test and used up from the front, so ids come out in the order they were
    // queued.
    std::deque<std::string> queued;
    std::string new_id() override {
        if (queued.empty()) return fallback_.new_id();
        // Moved out before the pop, which destroys the element.
        std::string id = std::move(queued.front());
        queued.pop_front();
        return id;
    }

private:
    // The fixed seed gives the same sequence in each run.
    util::SeededIdSource fallback_{11};
};

// Describes a number variable. A bound left at `nullopt` keeps that side open, so without bounds a
// value is not clamped.
RuntimeVariableDefinition number_variable(std::string name, double value, std::optional<double> min = std::nullopt,
                                          std::optional<double> max = std::nullopt) {
    RuntimeVariableDefinition d;
    d.name = std::move(name);
    d.type = RuntimeVariableType::number();
    d.default_value = RuntimeVariableValue::number(value);
    d.min_value = min;
    d.max_value = max;
    return d;
}

RuntimeVariableDefinition boolean_variable(std::string name, bool value) {
    RuntimeVariableDefinition d;
    d.name = std::move(name);
    d.type = RuntimeVariableType::boolean();
    d.default_value = RuntimeVariableValue::boolean(value);
    return d;
}

RuntimeVariableDefinition string_variable(std::string name, std::string value) {
    RuntimeVariableDefinition d;
    d.name = std::move(name);
    d.type = RuntimeVariableType::string();
    d.default_value = RuntimeVariableValue::string(std::move(value));
    return d;
}

// The options are fixed to "red" and "blue". The value is not checked here; that is left to the
// engine.
RuntimeVariableDefinition enum_variable(std::string name, std::string value) {
    RuntimeVariableDefinition d;
    d.name = std::move(name);
    d.type = RuntimeVariableType::enumeration({"red", "blue"});
    d.default_value = RuntimeVariableValue::enumeration(std::move(value));
    return d;
}

RuntimeVariableValue number(double v) { return RuntimeVariableValue::number(v); }

// The members depend on their order: the harness makes the engine and the outbox attaches to it,
// and they are destroyed in reverse. Each test gets a fresh set, so the journal, the logs and the
// clock start anew.
class EngineVariables : public ::testing::Test {
protected:
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);

    // Creates a variable through the engine and gives back its id. It uses EXPECT because ASSERT
    // returns without a value and cannot stand in a function that returns a string. A failed
    // creation is reported and yields an empty id.
    std::string create(const RuntimeVariableDefinition& definition) {
        auto created = engine->create_runtime_variable_with_options(definition);
        EXPECT_TRUE(created.has_value()) << created.error();
        return created ? created->id : std::string();
    }
    // Gives a reference to the variable the engine holds now, so each call sees the latest value.
    // An unknown id makes `at` throw, so tests that may pass one check `contains` first.
    const RuntimeVariable& variable(const std::string& id) {
        return testing_view(*engine).runtime().variables().at(id);
    }

    // The records of the runtime events queued since the last drain, and
    // the types of every event.
    std::vector<json::Value> runtime_events(std::vector<std::string>* types = nullptr) {
        // Draining empties the outbox. That is why tests also call this as a bare statement, to
        // drop the events of their setup before the step they want to watch.
        std::vector<json::Value> out;
        for (const auto& e : outbox.drain()) {
            const std::string type = *member(e, "type").as_string();
            if (types) types->push_back(type);
            // Runtime events come wrapped, with the actual record under "event". Other kinds of
            // event leave a trace only in `types`.
            if (type == "runtime_event") out.push_back(member(e, "event"));
        }
        return out;
    }
    static std::string text_of(const json::Value& record, std::string_view key) {
        const json::Value* v = record.find(key);
        return v && v->as_string() ? *v->as_string() : std::string("<none>");
    }
};

// Checks each trace one creation leaves: the stored variable, the journal entry, the log entry and
// the published state. Undo and redo then follow.
TEST_F(EngineVariables, CreateStoresJournalsLogsAndCanBeUndone) {
    // Moves the clock off 0 so that the time in the log entry can be told from an unset one.
    h.clock->advance(1500ms);
    auto created = engine->create_runtime_variable_with_options(number_variable("Level", 5, 0, 10));
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_TRUE(util::is_uuid_v4_text(created->id));
    // A new variable starts out at its default.
    EXPECT_EQ(created->runtime_value, number(5));
    EXPECT_EQ(variable(created->id), *created);

    ASSERT_EQ(engine->show().journal().size(), 1u);
    EXPECT_EQ(engine->show().journal().entries()[0].command, "variable.create");
    EXPECT_EQ(engine->show().journal().entries()[0].label, "Create variable 'Level'");
    EXPECT_TRUE(engine->show().journal().entries()[0].cue_ids.empty());

    const auto log = engine->get_variable_audit_log();
    ASSERT_EQ(log.size(), 1u);
    // This log counts from the harness clock's start: 1500 ms of advance reads as 1500, not as a
    // wall time.
    EXPECT_EQ(log[0].timestamp_ms, 1500u);
    // There was no value before the creation, so the entry has no old one.
    EXPECT_EQ(log[0].old_value, std::nullopt);
    EXPECT_EQ(log[0].new_value, number(5));
    EXPECT_EQ(log[0].source, VariableChangeSource::operator_);

    EXPECT_EQ(engine->published_state().runtime_variables.size(), 1u);
    EXPECT_TRUE(engine->published_state().project_dirty);

    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_TRUE(testing_view(*engine).runtime().variables().empty());
    ASSERT_TRUE(engine->redo().has_value());
    // The redo brings the variable back under the same id, so the id handed out earlier still
    // finds it.
    EXPECT_EQ(variable(created->id).name, "Level");
}

// Tries definitions that must be refused, then compares the counts of variables, journal entries
// and log entries with what the single valid creation left.
TEST_F(EngineVariables, CreateRefusalsChangeNothing) {
    // Provides the name to clash with, and accounts for the 1 in each count at the end.
    create(number_variable("Level", 5, 0, 10));
    // Declared as a number but given a text default, to reach the check of the kind.
    auto wrong_kind = number_variable("Odd", 0);
    wrong_kind.default_value = RuntimeVariableValue::string("on");
    // " level " clashes with "Level", so names are compared without outer spaces and without
    // regard to case, while the message quotes the name as given. "Span" is wrong twice, as its
    // default 3 also lies below its minimum 5; the reversed bounds are reported first.
    const struct {
        RuntimeVariableDefinition definition;
        std::string error;
    } cases[] = {
        {number_variable("  ", 0), "Variable name cannot be empty"},
        {number_variable(" level ", 0), "Variable name ' level ' is already in use"},
        {number_variable("High", 15, 0, 10), "Default value 15 for variable 'High' is outside the allowed range [0, 10]"},
        {number_variable("Span", 3, 5, 1), "Variable 'Span' min value (5) is greater than max value (1)"},
        {wrong_kind, "Default value on is not valid for Number variable 'Odd'"},
    };
    for (const auto& c : cases) {
        auto refused = engine->create_runtime_variable_with_options(c.definition);
        ASSERT_FALSE(refused.has_value()) << c.definition.name;
        EXPECT_EQ(refused.error(), c.error);
    }
    engine->set_show_lock(true);
    // This definition has nothing wrong with it, so the lock is the one reason for the refusal.
    EXPECT_EQ(engine->create_runtime_variable_with_options(number_variable("Free", 0)).error(), "Show is locked");

    EXPECT_EQ(testing_view(*engine).runtime().variables().size(), 1u);
    EXPECT_EQ(engine->show().journal().size(), 1u);
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), 1u);
}

// Applies a chain of edits to one variable. Each step builds on the state the last accepted one
// left, so their order matters.
TEST_F(EngineVariables, UpdateClampsDerivesDefaultsAndKeepsWhatIsNotGiven) {
    const std::string id = create(number_variable("Level", 5, 0, 10));
    // Sets the runtime value apart from the default, so the next edit can be seen to clamp the one
    // and keep the other.
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(id, number(8), VariableChangeSource::operator_, true, false));

    // A lower maximum pulls the runtime value in and logs the change.
    RuntimeVariableEdit lower;
    // The bound has two layers: whether it was given at all, and its value. Here it is given as 6,
    // while the minimum is not given and so stays at 0.
    lower.max_value = std::optional<double>(6);
    auto updated = engine->update_runtime_variable_with_options(id, lower);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    // The runtime value 8 is pulled down to the new maximum 6. The default 5 still fits and stays.
    EXPECT_EQ(updated->runtime_value, number(6));
    EXPECT_EQ(updated->default_value, number(5));
    EXPECT_EQ(updated->min_value, 0.0);
    EXPECT_EQ(engine->show().journal().entries().back().command, "variable.update");
    EXPECT_EQ(engine->show().journal().entries().back().label, "Update variable 'Level'");
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().back().old_value, number(8));
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().back().new_value, number(6));

    // A default outside the new range is refused, not clamped.
    RuntimeVariableEdit outside;
    // The range is now 0 to 6, so 9 is refused, although a runtime value of 9 would have been
    // clamped.
    outside.default_value = number(9);
    EXPECT_EQ(engine->update_runtime_variable_with_options(id, outside).error(),
              "Default value 9 for variable 'Level' is outside the allowed range [0, 6]");

    // Removing a bound, renaming (the stored name keeps its spaces).
    RuntimeVariableEdit rename;
    rename.name = "  Lvl ";
    // Given, but empty, which removes the bound. Assigning `std::nullopt` here would instead mean
    // that it was not given, and the old minimum would stay.
    rename.min_value = std::optional<double>();
    rename.description = "house level";
    updated = engine->update_runtime_variable_with_options(id, rename);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(updated->name, "  Lvl ");
    EXPECT_EQ(updated->min_value, std::nullopt);
    // Still 6: this edit did not mention the maximum, and the refused edit before it left nothing
    // behind.
    EXPECT_EQ(updated->max_value, 6.0);
    EXPECT_EQ(updated->description, "house level");

    // Another type without a default: the type's empty value, both ways.
    RuntimeVariableEdit retype;
    // Only the type is given. The number 5 cannot serve as a text, so default and runtime value
    // both become the empty string.
    retype.type = RuntimeVariableType::string();
    updated = engine->update_runtime_variable_with_options(id, retype);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(updated->default_value, RuntimeVariableValue::string(""));
    EXPECT_EQ(updated->runtime_value, RuntimeVariableValue::string(""));
    EXPECT_EQ(updated->description, "house level");

    // The same edit object is used again, still without a default. An enumeration has no blank
    // value, so its first option, "left", is taken.
    retype.type = RuntimeVariableType::enumeration({"left", "right"});
    updated = engine->update_runtime_variable_with_options(id, retype);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(updated->runtime_value, RuntimeVariableValue::enumeration("left"));
}

// Covers an edit that repeats the stored values and several that are refused; none of them may add
// to the journal or the log.
TEST_F(EngineVariables, UpdateRefusalsAndEditsThatChangeNothing) {
    const std::string id = create(number_variable("Level", 5, 0, 10));
    create(boolean_variable("Flag", false));
    // Both counts are taken after the two creations, so any growth found at the end must come from
    // the edits below.
    const std::size_t journaled = engine->show().journal().size();
    const std::size_t logged = testing_view(*engine).runtime().variable_changes().size();

    // Each field given here equals the stored one. The edit succeeds and returns the variable, but
    // there is no change to journal.
    RuntimeVariableEdit same;
    same.name = "Level";
    same.default_value = number(5);
    same.max_value = std::optional<double>(10);
    auto unchanged = engine->update_runtime_variable_with_options(id, same);
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
    EXPECT_EQ(*unchanged, variable(id));

    RuntimeVariableEdit blank;
    // A name of nothing but whitespace counts as empty.
    blank.name = " \t";
    EXPECT_EQ(engine->update_runtime_variable_with_options(id, blank).error(), "Variable name cannot be empty");
    RuntimeVariableEdit clash;
    // Another variable is called "Flag", which is the same name once case is ignored.
    clash.name = "FLAG";
    EXPECT_EQ(engine->update_runtime_variable_with_options(id, clash).error(),
              "Variable name 'FLAG' is already in use");
    // These fields were accepted for the existing variable just above, so the unknown id is what
    // fails.
    EXPECT_EQ(engine->update_runtime_variable_with_options("nope", same).error(), "Variable 'nope' not found");
    engine->set_show_lock(true);
    // This edit would also fail on its name, as it did before. The lock message shows that the
    // lock is checked first.
    EXPECT_EQ(engine->update_runtime_variable_with_options(id, clash).error(), "Show is locked");

    EXPECT_EQ(engine->show().journal().size(), journaled);
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), logged);
    EXPECT_EQ(variable(id).name, "Level");
}

// A deletion reaches the journal but not the value log, which records changes of value.
TEST_F(EngineVariables, DeleteIsJournaledWithoutLogEntry) {
    const std::string id = create(number_variable("Level", 5));
    EXPECT_EQ(engine->delete_runtime_variable("nope").error(), "Variable 'nope' not found");
    engine->set_show_lock(true);
    EXPECT_EQ(engine->delete_runtime_variable(id).error(), "Show is locked");
    // Unlocked again so that the real deletion below can go through.
    engine->set_show_lock(false);

    ASSERT_TRUE(engine->delete_runtime_variable(id).has_value());
    EXPECT_TRUE(testing_view(*engine).runtime().variables().empty());
    EXPECT_TRUE(engine->published_state().runtime_variables.empty());
    EXPECT_EQ(engine->show().journal().entries().back().command, "variable.delete");
    EXPECT_EQ(engine->show().journal().entries().back().label, "Delete variable 'Level'");
    // The one entry left is that of the creation; the deletion neither adds one nor removes the
    // old one.
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), 1u);
}

// Follows values through the setter: first those that are clamped and stored, then those that are
// refused, and last a write that passes the read-only guard.
TEST_F(EngineVariables, SetClampsAnnouncesRealChangesAndRefusesWhatDoesNotFit) {
    const std::string level = create(number_variable("Level", 5, 0, 10));
    const std::string colour = create(enum_variable("Colour", "red"));
    auto locked_definition = boolean_variable("Locked", false);
    // The flag guards later writes, not the creation, which still succeeds with its default.
    locked_definition.read_only = true;
    const std::string locked = create(locked_definition);
    // Drops the events of the three creations, so that the next call returns those of the set
    // alone.
    runtime_events();

    ASSERT_TRUE(
        engine->set_runtime_variable_value_internal(level, number(15), VariableChangeSource::operator_, true, false));
    // 15 lies above the maximum of 10, so 10 is stored. The event's detail and the log name the
    // stored value, not the one asked for.
    EXPECT_EQ(variable(level).runtime_value, number(10));
    auto events = runtime_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_of(events[0], "event_type"), "variable_changed");
    EXPECT_EQ(text_of(events[0], "source"), "operator");
    EXPECT_EQ(text_of(events[0], "variable_id"), level);
    EXPECT_EQ(text_of(events[0], "detail"), "5 -> 10");
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().back().new_value, number(10));

    // The same value again: logged, not announced.
    const std::size_t logged = testing_view(*engine).runtime().variable_changes().size();
    // 12 is clamped to 10, which the variable already holds. Whether a change is real is judged
    // after clamping, so there is a log entry but no event.
    ASSERT_TRUE(
        engine->set_runtime_variable_value_internal(level, number(12), VariableChangeSource::operator_, true, false));
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), logged + 1);
    EXPECT_TRUE(runtime_events().empty());

    // The source reaches the event; a reset counts as the engine's.
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(level, number(1), VariableChangeSource::reset, true, false));
    events = runtime_events();
    ASSERT_EQ(events.size(), 1u);
    // The record names the source "engine" although the call passed `reset`.
    EXPECT_EQ(text_of(events[0], "source"), "engine");

    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is refused and not clamped to 10, so the check for finite numbers comes before the
    // range. Enumeration options must match in case, and a plain string is refused even when its
    // text equals an option.
    const struct {
        std::string id;
        RuntimeVariableValue value;
        std::string error;
    } refusals[] = {
        {level, RuntimeVariableValue::string("x"), "Value x is not valid for Number variable 'Level'"},
        {level, number(inf), "Value inf is not valid for Number variable 'Level'"},
        {level, number(std::nan("")), "Value NaN is not valid for Number variable 'Level'"},
        {colour, RuntimeVariableValue::enumeration("Blue"), "Value Blue is not valid for Enum variable 'Colour'"},
        {colour, RuntimeVariableValue::string("blue"), "Value blue is not valid for Enum variable 'Colour'"},
        {locked, RuntimeVariableValue::boolean(true), "Variable 'Locked' is read-only and cannot be modified at runtime"},
        {"nope", number(1), "Variable 'nope' not found"},
    };
    // Taken after the successful sets, so the comparison below covers the refusals alone.
    const std::size_t before = testing_view(*engine).runtime().variable_changes().size();
    for (const auto& r : refusals) {
        auto refused =
            engine->set_runtime_variable_value_internal(r.id, r.value, VariableChangeSource::operator_, true, false);
        ASSERT_FALSE(refused.has_value()) << r.error;
        EXPECT_EQ(refused.error(), r.error);
    }
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), before);
    // The value from the last accepted set; no refusal has touched it.
    EXPECT_EQ(variable(level).runtime_value, number(1));
    EXPECT_TRUE(runtime_events().empty());

    // The automatic resets may pass the read-only guard.
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(locked, RuntimeVariableValue::boolean(true),
                                                            VariableChangeSource::reset, false, true));
    // The table above refused this very value for the same variable. The difference is the last
    // argument, which is now true.
    EXPECT_EQ(variable(locked).runtime_value, RuntimeVariableValue::boolean(true));
}

// Runs each kind of action against each variable type, in the table and then on values of the
// wrong kind.
TEST_F(EngineVariables, ActionsFollowTheVariableType) {
    const std::string flag = create(boolean_variable("Flag", false));
    const std::string level = create(number_variable("Level", 8, 0, 10));
    const std::string text = create(string_variable("Text", "a"));
    const std::string colour = create(enum_variable("Colour", "red"));
    // Adding another 1e308 gives 2e308, above the largest double of about 1.8e308, so the result
    // is infinity. Subtracting -1e308 comes to the same.
    const std::string huge = create(number_variable("Huge", 1e308));
    auto locked_definition = number_variable("Locked", 1);
    locked_definition.read_only = true;
    const std::string locked = create(locked_definition);

    const VariableAction toggle{VariableAction::Toggle{}};
    const auto set = [](RuntimeVariableValue v) { return VariableAction{VariableAction::Set{std::move(v)}}; };
    const auto increment = [](double d) { return VariableAction{VariableAction::Increment{d}}; };
    const auto decrement = [](double d) { return VariableAction{VariableAction::Decrement{d}}; };

    // The rows run in order on shared variables, so each starts from what the last accepted one
    // stored. "Level" goes 8 + 5 = 13, clamped to 10, then 10 - 2.5 = 7.5, then -4, clamped to 0.
    // Moving a row changes the values expected after it.
    const struct {
        std::string id;
        VariableAction action;
        std::optional<RuntimeVariableValue> stored;  // none: refused with `error`
        std::string error;
    } cases[] = {
        {flag, toggle, RuntimeVariableValue::boolean(true), ""},
        {flag, set(RuntimeVariableValue::boolean(false)), RuntimeVariableValue::boolean(false), ""},
        {flag, increment(1), std::nullopt, "Action is not valid for Boolean variable 'Flag'"},
        {flag, set(number(1)), std::nullopt, "Set value must be Boolean for a Boolean variable"},
        {level, increment(5), number(10), ""},
        {level, decrement(2.5), number(7.5), ""},
        {level, set(number(-4)), number(0), ""},
        {level, toggle, std::nullopt, "Action is not valid for Number variable 'Level'"},
        {level, set(RuntimeVariableValue::string("5")), std::nullopt, "Set value must be Number for a Number variable"},
        {huge, increment(1e308), std::nullopt, "Value inf is not valid for Number variable 'Huge'"},
        {huge, decrement(-1e308), std::nullopt, "Value inf is not valid for Number variable 'Huge'"},
        {text, set(RuntimeVariableValue::string("b")), RuntimeVariableValue::string("b"), ""},
        {text, decrement(1), std::nullopt, "Action is not valid for String variable 'Text'"},
        {text, set(RuntimeVariableValue::boolean(true)), std::nullopt, "Set value must be String for a String variable"},
        {colour, set(RuntimeVariableValue::enumeration("blue")), RuntimeVariableValue::enumeration("blue"), ""},
        {colour, set(RuntimeVariableValue::enumeration("Blue")), std::nullopt,
         "Value Blue is not valid for Enum variable 'Colour'"},
        {colour, set(RuntimeVariableValue::string("red")), std::nullopt, "Set value must be Enum for an Enum variable"},
        {colour, toggle, std::nullopt, "Action is not valid for Enum variable 'Colour'"},
        {locked, increment(1), std::nullopt, "Variable 'Locked' is read-only and cannot be modified at runtime"},
        {"nope", toggle, std::nullopt, "Variable 'nope' not found"},
    };
    for (const auto& c : cases) {
        // A copy of the value, not a reference, so that it can be compared after the action. The 0
        // stands in for an unknown id and is not compared with anything.
        const auto before =
            testing_view(*engine).runtime().variables().contains(c.id) ? variable(c.id).runtime_value : number(0);
        auto applied = engine->apply_runtime_variable_action_internal(c.id, c.action, VariableChangeSource::trigger);
        if (c.stored) {
            ASSERT_TRUE(applied.has_value()) << c.id << ": " << applied.error();
            EXPECT_EQ(variable(c.id).runtime_value, *c.stored);
        } else {
            ASSERT_FALSE(applied.has_value()) << c.error;
            EXPECT_EQ(applied.error(), c.error);
            // The row with the id "nope" has no variable to look at, and `variable` would throw
            // for it.
            if (testing_view(*engine).runtime().variables().contains(c.id)) {
                EXPECT_EQ(variable(c.id).runtime_value, before);
            }
        }
    }

    // A changing action is announced with its source.
    runtime_events();
    // The table left the flag at false, so this toggle turns it to true and the event reads "false
    // -> true".
    ASSERT_TRUE(engine->apply_runtime_variable_action_internal(flag, toggle, VariableChangeSource::trigger));
    const auto events = runtime_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_of(events[0], "event_type"), "variable_changed");
    EXPECT_EQ(text_of(events[0], "source"), "trigger");
    EXPECT_EQ(text_of(events[0], "detail"), "false -> true");

    // Toggling something that is no boolean gives true; counting from
    // something that is no number starts at 0.
    testing_view(*engine).runtime().find_variable(flag)->runtime_value = RuntimeVariableValue::string("x");
    // The text was written straight into the stored variable, because the setter would refuse it
    // for a boolean.
    ASSERT_TRUE(engine->apply_runtime_variable_action_internal(flag, toggle, VariableChangeSource::operator_));
    EXPECT_EQ(variable(flag).runtime_value, RuntimeVariableValue::boolean(true));
    testing_view(*engine).runtime().find_variable(level)->runtime_value = RuntimeVariableValue::string("x");
    ASSERT_TRUE(engine->apply_runtime_variable_action_internal(level, increment(3), VariableChangeSource::operator_));
    // Counted as 0 + 3, which lies within the range of 0 to 10 and is stored as it is.
    EXPECT_EQ(variable(level).runtime_value, number(3));
}

// Compares three kinds of reset: of a single variable, of all variables, and by policy on STOP.
// The first two respect the read-only flag and the last passes it.
TEST_F(EngineVariables, ResetsSkipReadOnlyExceptTheAutomaticOnes) {
    const std::string level = create(number_variable("Level", 5));
    auto locked_definition = number_variable("Locked", 1);
    locked_definition.read_only = true;
    locked_definition.reset_policy = VariableResetPolicy::stop;
    const std::string locked = create(locked_definition);
    // Written directly, since the setter refuses a read-only variable. With 9 against a default of
    // 1, any reset of it becomes visible.
    testing_view(*engine).runtime().find_variable(locked)->runtime_value = number(9);
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(level, number(7), VariableChangeSource::operator_, true, false));
    runtime_events();

    ASSERT_TRUE(engine->reset_runtime_variable_to_default(level, VariableChangeSource::operator_));
    EXPECT_EQ(variable(level).runtime_value, number(5));
    auto events = runtime_events();
    ASSERT_EQ(events.size(), 1u);  // the reset itself, no variable_changed
    EXPECT_EQ(text_of(events[0], "event_type"), "variable_reset");
    EXPECT_EQ(text_of(events[0], "variable_id"), level);
    // The wording differs from that for a set: here the variable "cannot be reset", not "cannot be
    // modified".
    EXPECT_EQ(engine->reset_runtime_variable_to_default(locked, VariableChangeSource::operator_).error(),
              "Variable 'Locked' is read-only and cannot be reset at runtime");
    EXPECT_EQ(engine->reset_runtime_variable_to_default("nope", VariableChangeSource::operator_).error(),
              "Variable 'nope' not found");

    // The single reset has put the variable back to 5, so it is moved off its default again to
    // give the next reset something to do.
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(level, number(7), VariableChangeSource::operator_, false, false));
    runtime_events();
    // Announced with one event for the whole call, not one per variable. The read-only variable is
    // passed over without an error and keeps its 9.
    engine->reset_all_runtime_variables_to_default(VariableChangeSource::recovery);
    events = runtime_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_of(events[0], "event_type"), "variables_reset");
    EXPECT_EQ(text_of(events[0], "source"), "recovery");
    EXPECT_EQ(variable(level).runtime_value, number(5));
    EXPECT_EQ(variable(locked).runtime_value, number(9));

    // STOP resets the read-only variable whose policy asks for it.
    testing_view(*engine).reset_variables_for_event(true, false);
    EXPECT_EQ(variable(locked).runtime_value, number(1));
    // The log still records the reset made on STOP, though no event is sent for it.
    EXPECT_EQ(testing_view(*engine).runtime().variable_changes().back().source, VariableChangeSource::reset);
    EXPECT_TRUE(runtime_events().empty());
}

// With no variables at all the call still sends its one event, and both logs stay empty.
TEST(EngineVariablesAlone, ResetAllOnAnEmptyShowOnlyAnnouncesIt) {
    Harness h;
    auto engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    engine->reset_all_runtime_variables_to_default(VariableChangeSource::operator_);
    const auto events = outbox.drain();
    ASSERT_EQ(events.size(), 1u);
    // The outbox is read directly here, so the wrapper has to be opened by hand to reach the
    // record under "event".
    EXPECT_EQ(*member(member(events[0], "event"), "event_type").as_string(), "variables_reset");
    EXPECT_TRUE(engine->get_variable_audit_log().empty());
    EXPECT_TRUE(engine->get_runtime_action_audit_log().empty());
}

// Sets one variable per reset policy off its default and fires each combination of STOP and PANIC,
// then compares both the values and the number of log entries.
TEST_F(EngineVariables, StopAndPanicResetByPolicyOnlyWhatDiffers) {
    // The order fixes the columns of the `reset` table below, and `ids` is filled in the same
    // order.
    const VariableResetPolicy policies[] = {VariableResetPolicy::manual, VariableResetPolicy::stop,
                                            VariableResetPolicy::panic, VariableResetPolicy::stop_or_panic};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::size(policies); ++i) {
        auto definition = number_variable("V" + std::to_string(i), 0);
        definition.reset_policy = policies[i];
        ids.push_back(create(definition));
    }
    // The lambda is called on the spot to build the definition. This variable stays at its default
    // throughout, under a policy that both events would match.
    const std::string untouched = create([] {
        auto d = number_variable("AtDefault", 0);
        d.reset_policy = VariableResetPolicy::stop_or_panic;
        return d;
    }());

    // `stop_or_panic` answers to either event and `manual` to neither. With both flags set, each
    // policy except `manual` resets; with none set, nothing does.
    const struct {
        bool on_stop, on_panic;
        bool reset[4];  // by policy: manual, stop, panic, stop_or_panic
    } cases[] = {
        {true, false, {false, true, false, true}},
        {false, true, {false, false, true, true}},
        {true, true, {false, true, true, true}},
        {false, false, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        // Each case has to start from 3 again, because the one before left some variables at 0.
        // Writing the field directly adds no log entry.
        for (const auto& id : ids) testing_view(*engine).runtime().find_variable(id)->runtime_value = number(3);
        const std::size_t logged = testing_view(*engine).runtime().variable_changes().size();
        testing_view(*engine).reset_variables_for_event(c.on_stop, c.on_panic);
        std::size_t resets = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(variable(ids[i]).runtime_value, number(c.reset[i] ? 0 : 3))
                << "stop " << c.on_stop << " panic " << c.on_panic << " policy " << i;
            // Counts the resets expected in this case, for example 2 when only STOP is set. The
            // log must grow by exactly that number.
            resets += c.reset[i];
        }
        // Only real resets are logged; the variable already at its default is not.
        EXPECT_EQ(testing_view(*engine).runtime().variable_changes().size(), logged + resets);
    }
    EXPECT_EQ(variable(untouched).runtime_value, number(0));
}

// Fills both logs one entry past their limit of 100 and checks which end loses an entry.
TEST_F(EngineVariables, LogsKeepTheNewestHundredOldestFirst) {
    const std::string level = create(number_variable("Level", 0));
    // With the creation that makes 101 entries, so the creation is the one to go. The oldest left
    // is the change from 0 to 1.
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(engine->set_runtime_variable_value_internal(level, number(i), VariableChangeSource::operator_,
                                                                false, false));
    }
    auto log = engine->get_variable_audit_log();
    ASSERT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front().old_value, number(0));  // the creation entry left
    EXPECT_EQ(log.front().new_value, number(1));
    EXPECT_EQ(log.back().new_value, number(100));

    const RuntimeAction toggle{RuntimeAction::BooleanToggle{"v"}};
    // Records cue-0 to cue-100 directly, without running an action, so no variable "v" has to
    // exist. The first one, cue-0, is pushed out.
    for (int i = 0; i < 101; ++i) {
        testing_view(*engine).record_runtime_action_audit("cue-" + std::to_string(i), toggle, "v", std::nullopt,
                                                          std::nullopt);
    }
    auto actions = engine->get_runtime_action_audit_log();
    ASSERT_EQ(actions.size(), 100u);
    EXPECT_EQ(actions.front().cue_id, "cue-1");
    EXPECT_EQ(actions.back().cue_id, "cue-100");
    EXPECT_EQ(actions.back().action, "Toggle");
    EXPECT_EQ(actions.back().source, VariableChangeSource::cue);
    EXPECT_EQ(actions.back().result, "ok");
    // The two values were passed as `nullopt`, and their keys are left out instead of being
    // written as null. The time is 0 because this test does not advance the clock.
    EXPECT_EQ(json::dump(json::to_value(actions.back())),
              R"({"action":"Toggle","cue_id":"cue-100","result":"ok","source":"cue","timestamp_ms":0,"variable_id":"v"})");
}

// The steps happen at different times: both creations at 100 ms, the change at 100 + 400 = 500 ms
// and the listing at 1000 ms. Each expected time can thus be traced to one step.
TEST_F(EngineVariables, TheListCarriesEachVariablesLastChange) {
    h.clock->advance(100ms);
    const std::string level = create(number_variable("Level", 5));
    const std::string flag = create(boolean_variable("Flag", false));
    h.clock->advance(400ms);
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(level, number(6), VariableChangeSource::cue, false, false));
    // Puts the listing later than the last change, so a row that reported the current time would
    // be noticed.
    h.clock->advance(500ms);

    const auto list = engine->list_runtime_variables();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& row : list) {
        // Rows are told apart by id, so the test does not depend on their order.
        if (row.variable.id == level) {
            EXPECT_EQ(row.last_changed_at_ms, 500u);
            EXPECT_EQ(row.last_change_source, VariableChangeSource::cue);
            EXPECT_FALSE(row.is_at_default);
        } else {
            EXPECT_EQ(row.variable.id, flag);
            // Only its creation is in the log, so that counts as its last change.
            EXPECT_EQ(row.last_changed_at_ms, 100u);
            EXPECT_TRUE(row.is_at_default);
        }
    }
    // A variable whose log entries have gone counts as changed now by the operator.
    testing_view(*engine).runtime().clear_logs();
    // With the logs cleared, both rows fall back to the current time, 100 + 400 + 500 = 1000 ms,
    // even the variable that was last changed at 500.
    for (const auto& row : engine->list_runtime_variables()) {
        EXPECT_EQ(row.last_changed_at_ms, 1000u);
        EXPECT_EQ(row.last_change_source, VariableChangeSource::operator_);
    }
}

// Runs actions in their two steps. Validation works out the new value and stores nothing; the
// commit checks and clamps it, stores it and writes the action log.
TEST_F(EngineVariables, CommittedRuntimeActionsLogTheValueTheVariableHolds) {
    const std::string level = create(number_variable("Level", 8, 0, 10));
    const std::string huge = create(number_variable("Huge", 1e308));
    auto locked_definition = boolean_variable("Locked", false);
    locked_definition.read_only = true;
    const std::string locked = create(locked_definition);
    runtime_events();

    const RuntimeAction increment{RuntimeAction::NumberIncrement{level, 5}};
    auto validated = testing_view(*engine).validate_runtime_action(increment);
    ASSERT_TRUE(validated.has_value()) << validated.error();
    // The variable holds 8 and its maximum is 10, but validation gives the plain sum 8 + 5 = 13.
    EXPECT_EQ(*validated, number(13));  // unclamped until stored
    ASSERT_TRUE(testing_view(*engine).commit_runtime_action(increment, *validated, "cue-1"));
    EXPECT_EQ(variable(level).runtime_value, number(10));
    auto log = engine->get_runtime_action_audit_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].old_value, number(8));
    // The log takes the value the variable holds after the commit, so it shows 10 and not the
    // validated 13.
    EXPECT_EQ(log[0].new_value, number(10));
    EXPECT_EQ(log[0].action, "Increment");
    const auto events = runtime_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_of(events[0], "detail"), "8 -> 10");
    EXPECT_EQ(text_of(events[0], "cue_id"), "cue-1");

    // Refused at commit: an overflow to infinity, a read-only variable.
    const RuntimeAction overflow{RuntimeAction::NumberIncrement{huge, 1e308}};
    validated = testing_view(*engine).validate_runtime_action(overflow);
    // Validation lets the infinite sum through; it is the commit that refuses it.
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(testing_view(*engine).commit_runtime_action(overflow, *validated, "cue-1").error(),
              "Value inf is not valid for Number variable 'Huge'");
    EXPECT_EQ(variable(huge).runtime_value, number(1e308));
    const RuntimeAction toggle{RuntimeAction::BooleanToggle{locked}};
    validated = testing_view(*engine).validate_runtime_action(toggle);
    // Validation does not stop at the read-only flag either, so passing it does not mean that the
    // commit will succeed.
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(testing_view(*engine).commit_runtime_action(toggle, *validated, "cue-1").error(),
              "Variable 'Locked' is read-only and cannot be modified at runtime");
    // Still the one entry from the first commit: neither refused commit was logged.
    EXPECT_EQ(engine->get_runtime_action_audit_log().size(), 1u);

    // The all-variable kinds leave read-only variables alone and log no values.
    const RuntimeAction restore{RuntimeAction::RestoreAuthoredDefaults{}};
    // Moved off its default of false, so a restore that did not respect the read-only flag would
    // be seen.
    testing_view(*engine).runtime().find_variable(locked)->runtime_value = RuntimeVariableValue::boolean(true);
    // This kind works on all variables, so there is no single value to pass. The origin text is
    // stored under `cue_id` even when it names a trigger.
    ASSERT_TRUE(testing_view(*engine).commit_runtime_action(restore, std::nullopt, "trigger:m1"));
    EXPECT_EQ(variable(level).runtime_value, number(8));
    EXPECT_EQ(variable(locked).runtime_value, RuntimeVariableValue::boolean(true));
    log = engine->get_runtime_action_audit_log();
    ASSERT_EQ(log.size(), 2u);
    json::Value written = json::to_value(log[1]);
    // Removed so that the comparison covers the other fields alone. What is left has no variable
    // id and no old or new value, as the action has no single target.
    written.as_object()->erase("timestamp_ms");
    EXPECT_EQ(json::dump(written),
              R"({"action":"Restore Authored Defaults","cue_id":"trigger:m1","result":"ok","source":"cue"})");
}

// A wait cue that may start only while `variable_id` holds true.
cue::Cue gated_cue(std::string id, const std::string& variable_id) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait, "Gated");
    c.duration_ms = 5000;
    variables::CueCondition condition;
    // The id is stored as it is and need not belong to a variable yet. The test below uses this to
    // gate a cue on one that is created later.
    condition.conditions.push_back(
        variables::AtomicCondition{variable_id, variables::ComparisonOperator::eq, RuntimeVariableValue::boolean(true)});
    c.start_condition = std::move(condition);
    return c;
}

// Two cues wait on different variables. One is released by setting its variable, the other by
// creating the variable it names.
TEST_F(EngineVariables, VariableChangesReleaseCuesWaitingOnTheirStartCondition) {
    // The test keeps a share of the id source it hands to the engine, so it can queue an id later
    // on. Until then the queue is empty and the ids come from the seeded source.
    auto ids = std::make_shared<ScriptedIds>();
    engine->environment().ids = ids;
    const std::string flag = create(boolean_variable("Flag", false));
    engine->show().edit_cue_list().push_back(gated_cue("c1", flag));
    engine->show().edit_cue_list().push_back(gated_cue("c2", "v-later"));
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();

    for (const char* id : {"c1", "c2"}) {
        // Starting a cue whose condition does not hold is no error. The cue goes into the
        // condition waits and gets no timer until it is released.
        ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId(id)).has_value());
        EXPECT_TRUE(testing_view(*engine).playback().condition_waits().contains(cue::CueId(id))) << id;
        EXPECT_EQ(testing_view(*engine).cue_timer(cue::CueId(id)), nullptr) << id;
    }
    // Drops what the creation and the two starts announced, so the checks below see the release
    // alone.
    outbox.drain();

    // A set that makes the condition true releases and starts the cue.
    ASSERT_TRUE(engine->set_runtime_variable_value_internal(flag, RuntimeVariableValue::boolean(true),
                                                            VariableChangeSource::operator_, true, false));
    EXPECT_FALSE(testing_view(*engine).playback().condition_waits().contains(cue::CueId("c1")));
    EXPECT_NE(testing_view(*engine).cue_timer(cue::CueId("c1")), nullptr);
    // The second cue stays, because the variable it names does not exist yet.
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().contains(cue::CueId("c2")));
    std::vector<std::string> types;
    // The release shows up twice: as an event of its own, found in `types`, and as a runtime
    // record, checked further down.
    const auto events = runtime_events(&types);
    EXPECT_NE(std::find(types.begin(), types.end(), "cue_wait_released"), types.end());
    std::vector<std::string> runtime_types;
    for (const auto& e : events) runtime_types.push_back(text_of(e, "event_type"));
    const auto released = std::find(runtime_types.begin(), runtime_types.end(), "cue_wait_released");
    ASSERT_NE(released, runtime_types.end());
    // Makes sure there is a record after the release before the next line reads it. The
    // condition's record must follow directly.
    ASSERT_NE(released + 1, runtime_types.end());
    EXPECT_EQ(*(released + 1), "cue_condition_true");

    // Creating the variable the other cue waits on releases it too.
    ids->queued.push_back("v-later");
    // A new variable takes its default as its runtime value, so with true the condition holds at
    // once and no separate set is needed.
    create(boolean_variable("Later", true));
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_NE(testing_view(*engine).cue_timer(cue::CueId("c2")), nullptr);
}

}  // namespace
}  // namespace tiberlin::core::testing
