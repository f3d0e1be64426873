/*
 * Turns a scenario written as JSON into calls on a real engine and checks the outcome of each step
 * with gtest. A Player makes an engine on a manual clock, fills it with the scenario's variables
 * and cues, and then takes the steps one by one: it runs the action, collects the events raised,
 * and compares them and the playback state with what the step expects. The steps share that
 * engine, so each starts from what the one before it left. A wrong outcome is recorded and the
 * play goes on, while malformed JSON or an unknown action throws and ends it.
 */
#include "core/engine/show_scenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "json/json.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "variables/conditions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing::scenario {

namespace {

using cue::CueId;
using variables::RuntimeVariableValue;

// Turns a parse error into an exception, so callers use the result without a check of their own.
// condition_of also sends the part after its '=' through here: "v=3" parses the text "3".
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    if (!value) throw std::runtime_error("scenario is not JSON: " + value.error());
    return std::move(*value);
}

// Gives a string as its bare text, without the quotes json::dump would put around it, so that an
// expected "cue_completed a" compares equal to the event line as it stands. Other values come out
// as JSON, true as "true".
std::string text_of(const json::Value& value) {
    if (const std::string* s = value.as_string()) return *s;
    return json::dump(value);
}

// Reads a list of expected lines. A null pointer, which is what a step without the member passes
// in, gives an empty list, so the loops over "once" and "never" then run zero times. A value that
// is not an array reads as empty too, so even a single line has to be written inside an array.
std::vector<std::string> texts(const json::Value* list) {
    std::vector<std::string> out;
    if (!list) return out;
    if (const auto* items = list->as_array()) {
        for (const auto& item : *items) out.push_back(text_of(item));
    }
    return out;
}

// The JSON type decides the variable's type: true is a boolean, "true" a string, 1 a number. Null,
// arrays and objects throw, which is why load can take whatever is neither boolean nor string for
// a number.
RuntimeVariableValue variable_value(const json::Value& value) {
    if (const bool* b = value.as_bool()) return RuntimeVariableValue::boolean(*b);
    if (const std::string* s = value.as_string()) return RuntimeVariableValue::string(*s);
    double number = 0;
    // The return value tells whether there was a number at all, so a level of 0 is read as 0 and
    // not mistaken for a failure.
    if (value.number(number)) return RuntimeVariableValue::number(number);
    throw std::runtime_error("unreadable variable value " + json::dump(value));
}

// "v": v is true; "!v": false; "v=<json>": equals the value.
variables::CueCondition condition_of(const std::string& text) {
    variables::AtomicCondition atomic;
    // The three forms are all tests for equality. A bare name compares with true and a negated one
    // with false, so these two suit boolean variables; numbers and strings need the form with '='.
    atomic.operator_ = variables::ComparisonOperator::eq;
    // The '=' is looked for before the '!', and the text is split at the first one: "v=3" gives
    // the id "v" and the number 3. What follows has to be JSON, so a string keeps its quotes, as
    // in v="open", while v=open throws. In "!v=3" the '!' is no negation but part of the id.
    if (const auto eq = text.find('='); eq != std::string::npos) {
        atomic.variable_id = text.substr(0, eq);
        atomic.value = variable_value(parsed(text.substr(eq + 1)));
    } else if (text.starts_with('!')) {
        atomic.variable_id = text.substr(1);
        atomic.value = RuntimeVariableValue::boolean(false);
    } else {
        atomic.variable_id = text;
        atomic.value = RuntimeVariableValue::boolean(true);
    }
    // An "and" over a single comparison has the result of that comparison. The short form has no
    // way to join two.
    return variables::CueCondition{variables::LogicalOperator::and_, {std::move(atomic)}};
}

// Builds a cue by way of its JSON form: a plain cue is written out, the members of the entry are
// laid over it, and the result is read back. An entry can therefore use members of the cue's own
// JSON without code for them here. The three conditions are the exception and are set on the
// finished cue, because the entry gives them in short form. The entry must be an object with a
// string "id" and a "type".
cue::Cue cue_of(const json::Value& entry) {
    const json::Value::Object& given = *entry.as_object();
    const auto type = json::from_value<cue::CueType>(given.at("type"));
    if (!type) throw std::runtime_error("cue type: " + type.error());
    cue::Cue made = make_cue(*given.at("id").as_string(), *type, *given.at("id").as_string());
    // Zeroed before the cue is written out below, so that "pre_wait_ms", "post_wait_ms" or "ms" in
    // the entry still replaces them. Without the zeros, times set by make_cue could shift the
    // moments at which a scenario expects its events.
    made.pre_wait_ms = 0;
    made.post_wait_ms = 0;
    made.duration_ms = 0;

    json::Value members = json::to_value(made);
    json::Value::Object& out = *members.as_object();
    // Copies a shorthand's value to the cue's own member name. If the entry lacks the shorthand,
    // the value already in the JSON stays.
    const auto renamed = [&](std::string_view shorthand, std::string_view member) {
        if (const json::Value* v = entry.find(shorthand)) out[std::string(member)] = *v;
    };
    // Every member but the shorthands is the cue's own, also those a cue
    // with default values leaves unwritten (an empty "runtime_actions").
    static constexpr std::string_view kShorthands[] = {
        "id", "type", "ms", "in", "mode", "continue", "call", "jump", "start_if", "wait_until", "continue_if"};
    // A key missing from the list would be copied into the JSON as if it were the cue's own
    // member. "id" and "type" are listed although nothing renames them, because the cue made above
    // already carries both.
    const auto shorthand = [](const std::string& key) {
        return std::ranges::find(kShorthands, key) != std::end(kShorthands);
    };
    for (const auto& [key, value] : given) {
        if (!shorthand(key)) out[key] = value;
    }
    // The shorthands are written after the entry's own members, so "ms" wins if the entry gives
    // "duration_ms" as well.
    renamed("ms", "duration_ms");
    renamed("in", "parent_id");
    renamed("mode", "group_mode");
    renamed("continue", "continue_mode");
    renamed("call", "call_target_cue_id");
    // "jump": "Q6" becomes {"type": "jump_to_cue", "cue_id": "Q6"}, the same form that a "trigger"
    // step gives for a flow action.
    if (const json::Value* target = entry.find("jump"))
        out["flow_control"] = json::Value::object({{"type", "jump_to_cue"}, {"cue_id", *target}});
    auto read = json::from_value<cue::Cue>(members);
    if (!read) throw std::runtime_error("cue " + text_of(given.at("id")) + ": " + read.error());
    // A misspelt member would be dropped unread and the scenario would test
    // a show other than the one it shows.
    const json::Value written = json::to_value(*read);
    for (const auto& [key, value] : given) {
        // A null or an empty array is let through, because a cue may leave such a value unwritten
        // and its absence then proves nothing. Shorthands are skipped, since their values went to
        // other member names or are used for the conditions below.
        if (!shorthand(key) && !written.find(key) && !value.is_null() && value != json::Value::array())
            throw std::runtime_error("cue " + text_of(given.at("id")) + ": unknown member " + key);
    }

    // Sets a condition straight on the cue that was read back. An absent shorthand leaves the
    // member as the JSON reader set it.
    const auto condition = [&](std::string_view shorthand, std::optional<variables::CueCondition>& member) {
        if (const json::Value* v = entry.find(shorthand)) member = condition_of(*v->as_string());
    };
    condition("start_if", read->start_condition);
    condition("wait_until", read->wait_until_condition);
    condition("continue_if", read->continue_condition);
    return std::move(*read);
}

// A string is a cue id; anything else means no cue. So "arm": null disarms, "armed": null expects
// nothing to be armed, and "stop" with true or null names no cue in particular.
std::optional<CueId> id_or_none(const json::Value& value) {
    if (const std::string* s = value.as_string()) return CueId(*s);
    return std::nullopt;
}

// Plays one scenario on an engine of its own. load comes first, then the steps in their written
// order, because the engine, the outbox and the last announced arming carry over from step to
// step.
class Player {
public:
    Player() : engine_(start(h_)), outbox_(Outbox::attach(*engine_)) {}

    void load(const json::Value& scenario) {
        if (const json::Value* vars = scenario.find("variables")) {
            for (const auto& [name, value] : *vars->as_object()) {
                variables::RuntimeVariable variable;
                // The name doubles as the id, since conditions and runtime actions refer to a
                // variable by id: "wait_until": "door_open" finds the variable declared as
                // "door_open".
                variable.id = name;
                variable.name = name;
                variable.default_value = variable_value(value);
                // The show starts with the variable at its default, which is also what a reset
                // goes back to. In AResetActionReleasesTheWaitingCue "house" is true here, a step
                // sets it to false, and the reset action makes it true again and releases the
                // wait.
                variable.runtime_value = variable.default_value;
                variable.type = value.as_bool()     ? variables::RuntimeVariableType::boolean()
                                : value.as_string() ? variables::RuntimeVariableType::string()
                                                    : variables::RuntimeVariableType::number();
                testing_view(*engine_).runtime().put_variable(variable);
            }
        }
        std::vector<cue::Cue> cues;
        // All entries are read before the engine's list is touched, so one that throws leaves no
        // half-built show. Their order becomes the order of the rows, which decides what is armed
        // next. "cues" has to be present, even if it is empty.
        for (const auto& entry : *scenario.find("cues")->as_array()) cues.push_back(cue_of(entry));
        engine_->show().edit_cue_list().assign(std::move(cues));
        ShowDocumentTestView::mark_rows_stale(engine_->show());
        // Comes before the drain, which discards what building the show raised. The first step
        // then sees only events of its own action.
        engine_->sync_state();
        (void)outbox_.drain();
    }

    // Runs the action and drains the outbox once, so that "events", "once" and "never" all judge
    // the same lines. A mismatch does not end the step: the remaining expectations are checked as
    // well, and one run can show several differences.
    void step(const json::Value& step) {
        const Result<void> done = act(step);
        // The periodic timing and meter events say nothing of the show's course.
        std::vector<std::string> seen;
        for (const auto& e : outbox_.drain()) {
            std::string line = describe_event(e);
            // Dropped before any comparison, so a broad "never": ["cue_"] does not trip over
            // cue_timing_updated.
            if (!line.starts_with("cue_timing_updated") && !line.starts_with("audio_meters_updated"))
                seen.push_back(std::move(line));
        }
        for (const auto& line : seen) {
            // "cue_armed " is 10 characters long with its space, so "cue_armed N" leaves "N". If a
            // step arms more than once the last line counts: "cue_armed S" followed by "cue_armed
            // N" leaves "N".
            if (line.starts_with("cue_armed ")) last_announced_ = line.substr(10);
        }

        if (const json::Value* error = step.find("error")) {
            // Compares the whole result, so an action that succeeds where a refusal is expected
            // fails here, as does a refusal with a different text.
            EXPECT_EQ(done, fail(*error->as_string()));
        } else {
            EXPECT_TRUE(done) << done.error();
        }
        // Splits the lines by their "rt:" prefix. Order is kept within each of the two lists, but
        // nothing checks how a runtime event falls between front-end events.
        std::vector<std::string> front, runtime;
        for (const auto& line : seen) {
            (line.starts_with("rt:") ? runtime : front).push_back(line);
        }
        if (const json::Value* events = step.find("events")) {
            // The lists must agree in length and order, repeats included. An empty "events"
            // demands that no front-end event was raised, while leaving the member out demands
            // nothing.
            EXPECT_EQ(front, texts(events));
        }
        if (const json::Value* rt = step.find("rt")) {
            EXPECT_EQ(runtime, texts(rt));
        }
        for (const auto& line : texts(step.find("once"))) {
            // Counts whole lines among both kinds of event, so a line raised twice fails just as a
            // missing one does. "cue_started a" is not counted for "cue_started after".
            EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 1)
                << line << " in " << ::testing::PrintToString(seen);
        }
        for (const auto& prefix : texts(step.find("never"))) {
            // Compares prefixes, unlike "once": "cue_started" bars the start of any cue, and
            // "cue_started a" would also bar one called "after".
            for (const auto& line : seen) EXPECT_FALSE(line.starts_with(prefix)) << line;
        }

        // The state is read from the playback itself and not worked out from the events, so a
        // change that raised no event is noticed too.
        Playback& playback = testing_view(*engine_).playback();
        if (const json::Value* armed = step.find("armed")) {
            EXPECT_EQ(playback.armed_cue_id(), id_or_none(*armed));
        }
        // A Call that waits for its target is not listed here: in
        // ASceneHoldsWhileItsCallWaitsForTheTarget the step expects S and T while c is waiting.
        if (const json::Value* running = step.find("running")) {
            std::set<std::string> ids;
            for (const auto& [id, timer] : playback.timers()) ids.insert(id.text);
            const std::vector<std::string> expected = texts(running);
            // Compared as sets, so order and repeats in the scenario do not matter, but an extra
            // running cue fails as much as a missing one.
            EXPECT_EQ(ids, std::set<std::string>(expected.begin(), expected.end()));
        }
        if (const json::Value* waiting = step.find("waiting")) {
            std::set<std::string> ids;
            // Only the cue's id is kept. Which condition holds it can be checked through the
            // event, as in "cue_wait_entered A wait_until".
            for (const auto& [id, kind] : playback.condition_waits()) ids.insert(id.text);
            const std::vector<std::string> expected = texts(waiting);
            EXPECT_EQ(ids, std::set<std::string>(expected.begin(), expected.end()));
        }
        // The front end follows the arming only through cue_armed.
        if (playback.armed_cue_id()) {
            // Suppose b is armed and a GO by id of m announces n on the way. If the engine then
            // went back to b silently, the last announcement would be n and this would fail; the
            // further "cue_armed b" is what makes it hold.
            EXPECT_EQ(last_announced_, playback.armed_cue_id()->text) << "the last cue_armed is not the armed cue";
        }
    }

private:
    // Runs the first action found in the order of the tests below, so a step should hold just one.
    // For "go", "panic", "recover" and "undo" only the presence of the member counts, not its
    // value. A refusal by the engine comes back as an error that the step can expect, whereas an
    // action that cannot be read throws and cannot be expected.
    Result<void> act(const json::Value& step) {
        if (step.find("go")) return engine_->go();
        if (const json::Value* id = step.find("go_id"))
            return testing_view(*engine_).go_cue_id(CueId(*id->as_string()));
        if (const json::Value* id = step.find("arm")) {
            // Arming gives no result to pass on, so the action counts as done. Its effect shows in
            // the events and in "armed".
            engine_->arm_cue(id_or_none(*id));
            return {};
        }
        if (const json::Value* ms = step.find("tick")) {
            // The clock moves before the stages run, so they see the new time. They run once
            // however long the tick is: 5000 is one leap and not many small ticks. A tick of 0
            // runs them without moving time, which brings out work left for the next tick, such as
            // the start of N after its held continue is released.
            h_.clock->advance(std::chrono::milliseconds(*ms->as_u64()));
            testing_view(*engine_).process_timers();
            return {};
        }
        if (const json::Value* values = step.find("set")) {
            for (const auto& [name, value] : *values->as_object()) {
                auto set = engine_->set_runtime_variable_value_internal(
                    name, variable_value(value), variables::VariableChangeSource::operator_, true, false);
                // A refused value ends the action. Variables already handled keep their new values
                // and the rest are left alone.
                if (!set) return set;
            }
            return {};
        }
        if (const json::Value* target = step.find("trigger")) {
            auto read = json::from_value<triggers::TriggerTarget>(*target);
            if (!read) throw std::runtime_error("trigger target: " + read.error());
            triggers::TriggerMapping mapping;
            // The mapping is only a wrapper for the target. It is executed directly, so no
            // incoming signal has to match it first.
            mapping.id = "scenario";
            mapping.enabled = true;
            mapping.target = std::move(*read);
            auto done = testing_view(*engine_).execute_trigger_target(mapping);
            if (!done) return fail(done.error());
            return {};
        }
        // With an id this concerns that cue, with true or null the whole show. "pause" and
        // "resume" read their value the same way.
        if (const json::Value* id = step.find("stop")) return engine_->stop(id_or_none(*id));
        if (const json::Value* id = step.find("pause")) return engine_->pause(id_or_none(*id));
        if (const json::Value* id = step.find("resume")) return engine_->resume(id_or_none(*id));
        if (step.find("panic")) {
            engine_->panic();
            return {};
        }
        if (step.find("recover")) return engine_->recover_from_panic();
        if (const json::Value* id = step.find("ack")) return engine_->acknowledge_memo(CueId(*id->as_string()));
        if (const json::Value* edit = step.find("edit")) {
            // Starts empty and takes only the members the edit names, so {"id": "b", "notes":
            // "louder"} puts neither a wait nor a continue mode into the patch.
            CuePropertyPatch patch;
            if (const json::Value* mode = edit->find("continue_mode"))
                patch.continue_mode = json::from_value<cue::ContinueMode>(*mode).value();
            if (const json::Value* ms = edit->find("pre_wait_ms")) patch.pre_wait_ms = *ms->as_u64();
            if (const json::Value* ms = edit->find("post_wait_ms")) patch.post_wait_ms = *ms->as_u64();
            if (const json::Value* notes = edit->find("notes")) patch.notes = *notes->as_string();
            return engine_->apply_properties_to_cue(CueId(*edit->find("id")->as_string()), patch);
        }
        if (step.find("undo")) {
            auto undone = engine_->undo();
            if (!undone) return fail(undone.error());
            return {};
        }
        // Reached by a step that holds only expectations or a misspelt action. Returning success
        // instead would let such a step pass without having done anything.
        throw std::runtime_error("step without a known action: " + json::dump(step));
    }

    // Static, because it runs while the Player is still being constructed and may use nothing but
    // the harness passed in. The output device is added before make, so it is there when the
    // engine is made.
    static std::unique_ptr<Engine> start(Harness& harness) {
        harness.devices->add("Virtual Out", 2, true);
        return harness.make();
    }

    // The order of these members matters. They are initialised from top to bottom, the engine from
    // the harness and the outbox from the engine, and destroyed in reverse, so that neither the
    // engine nor the outbox outlives what it was made from.
    Harness h_;
    std::unique_ptr<Engine> engine_;
    Outbox outbox_;
    // Kept between steps, because a step that leaves the arming alone need not raise a cue_armed.
    // It is empty at first, and load drops its events unread, so a cue that is armed after the
    // first step must have been announced in that step.
    std::string last_announced_;
};

}  // namespace

// The parsed value is a temporary that lives until the end of the return statement, just long
// enough for the name to be copied out. Returning a view or a reference would leave it dangling.
// The scenario must have a string "name".
std::string scenario_name(std::string_view scenario_json) { return *parsed(scenario_json).find("name")->as_string(); }

void play(std::string_view scenario_json) {
    const json::Value scenario = parsed(scenario_json);
    // A new Player for each call means a new engine, clock and set of variables, so scenarios do
    // not affect one another and can run alone or in any order.
    Player player;
    player.load(scenario);
    std::size_t index = 0;
    for (const auto& step : *scenario.find("steps")->as_array()) {
        // Holds for one pass of the loop and adds the step's number and JSON to failures reported
        // inside it. The index is raised before it is printed, so the first step is "step 1".
        SCOPED_TRACE("step " + std::to_string(++index) + ": " + json::dump(step));
        player.step(step);
    }
}

}  // namespace tiberlin::core::testing::scenario
