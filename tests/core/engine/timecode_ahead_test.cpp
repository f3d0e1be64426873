// The cues a running timecode fires next have their streams made ahead by
// the preload thread, as the armed cue's are: the trigger's start looks at
// no file and plays what it would have played; what was made goes once the
// cue is no longer next, its file closed; and no more than a few streams
// are held for it at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "armed_fixture.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "engine_fixture.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/media_fixtures.hpp"
#include "support/playback_view.hpp"
#include "support/stream_reading.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
namespace fs = std::filesystem;

constexpr int kAheadRate = 48000;

class TimecodeAhead : public ArmedCueTest {
protected:
    TimecodeAhead() : ArmedCueTest(kAheadRate) {}

    tiberlin::testing::MediaFixtures media{"timecode-ahead"};
    const std::string sound = media.wav_float("ramp.wav", kAheadRate, 1, ramp_samples(0.0f)).string();
    const std::string second = media.wav_float("second.wav", kAheadRate, 1, ramp_samples(0.25f)).string();

    static cue::Cue triggered_at(cue::Cue c, std::string timecode) {
        c.timecode_trigger = cue::TimecodeTrigger{true, std::move(timecode), cue::TimecodeTriggerPolicy::fire_once};
        return c;
    }

    // The internal clock at 25 fps running from zero, the triggers on.
    void run_timecode() {
        timecode::TimecodeConfig config;
        config.mode = timecode::TimecodeMode::internal;
        config.rate = timecode::TimecodeRate::fps25;
        config.start_timecode = "00:00:00:00";
        config.runtime_policy = {true, true, true, true, true};
        ASSERT_TRUE(engine->timecode_configure_full(config));
        engine->timecode_triggers_set_enabled(true);
        ASSERT_TRUE(engine->timecode_start());
        tick();
    }
    // One tick, `ms` after the last, with the paths it looked at.
    std::vector<std::string> tick(std::uint64_t ms = 0) {
        advance(ms);
        std::vector<std::string> looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        testing_view(*engine).process_timers();
        return looked;
    }
    // A tick, and what it asked the preload thread for taken in.
    void tick_and_prepare(std::uint64_t ms = 0) {
        tick(ms);
        take_in_preloads();
    }

    std::vector<std::string> fired() {
        std::vector<std::string> out;
        for (const std::string& line : events())
            if (line.starts_with("timecode_trigger") || line.starts_with("cue_playback_error")) out.push_back(line);
        return out;
    }
};

// A cue fired by its trigger finds its stream made ahead: the tick that
// fires it opens no file, and the voice plays every frame from the cue's
// start. So do the cues its GO starts at once, and a cue whose pre-wait
// starts its sound later.
TEST_F(TimecodeAhead, ATriggeredStartLooksAtNoFileAndPlaysWhatItWould) {
    struct Played {
        const char* voice;
        float base;
        std::uint64_t from_ms;
    };
    const struct {
        const char* what;
        std::vector<cue::Cue> cues;
        std::vector<Played> played;
        std::uint64_t pre_wait_ms;
    } cases[] = {
        {"an audio cue", {triggered_at(audio_cue("a", sound, 250), "00:00:02:00")}, {{"a", 0.0f, 250}}, 0},
        {"a scene and its children",
         {triggered_at(group("s", cue::GroupMode::scene), "00:00:02:00"), child_of(audio_cue("c1", sound, 250), "s"),
          child_of(audio_cue("c2", second, 500), "s")},
         {{"c1", 0.0f, 250}, {"c2", 0.25f, 500}},
         0},
        {"a cue with a pre-wait",
         {[&] {
             cue::Cue c = triggered_at(audio_cue("a", second, 100), "00:00:02:00");
             c.pre_wait_ms = 1500;
             return c;
         }()},
         {{"a", 0.25f, 100}},
         1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Another cue is armed: only the trigger's making ahead can help.
        std::vector<cue::Cue> cues = c.cues;
        cues.insert(cues.begin(), make_cue("armed", CueType::memo));
        load(cues);
        engine->arm_cue(CueId("armed"));
        run_timecode();
        tick_and_prepare(1000);
        for (const Played& p : c.played) EXPECT_TRUE(held().held_for(CueId(p.voice))) << p.voice;

        std::vector<std::string> looked = tick(1100);
        std::vector<std::string> seen = fired();
        if (c.pre_wait_ms > 0) {
            EXPECT_TRUE(backend().streams.empty());
            // The ticks of the pre-wait drop what timecode no longer fires
            // next; the cue's own went with it.
            tick_and_prepare(c.pre_wait_ms / 2);
            const std::vector<std::string> later = tick(c.pre_wait_ms / 2);
            looked.insert(looked.end(), later.begin(), later.end());
            const std::vector<std::string> more = fired();
            seen.insert(seen.end(), more.begin(), more.end());
        }
        EXPECT_EQ(looked, std::vector<std::string>{});
        EXPECT_EQ(seen, std::vector<std::string>{"timecode_trigger_fired " + c.cues.front().id.text +
                                                 " Cue 00:00:02:02 00:00:02:00"});
        for (const Played& p : c.played) {
            SCOPED_TRACE(p.voice);
            ASSERT_TRUE(backend().streams.contains(p.voice));
            EXPECT_EQ(streamed(p.voice), ramp_from(p.base, p.from_ms));
        }
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        ASSERT_TRUE(engine->timecode_stop());
        backend().streams.clear();
        tick();
    }
}

// What was made for a cue goes, its file closed, once timecode no longer
// fires it next; a file replaced since is heard as it is now.
TEST_F(TimecodeAhead, WhatWasMadeGoesOnceTheCueIsNoLongerNext) {
    const struct {
        const char* what;
        std::function<void()> then;
    } cases[] = {
        {"the timecode stopped", [&] { ASSERT_TRUE(engine->timecode_stop()); }},
        {"the timecode moved past the trigger", [&] { ASSERT_TRUE(engine->timecode_seek("00:00:05:00")); }},
        {"the timecode moved far on", [&] { ASSERT_TRUE(engine->timecode_seek("10:00:00:00")); }},
        {"the triggers switched off", [&] { engine->timecode_triggers_set_enabled(false); }},
        {"the trigger moved out of reach",
         [&] {
             CueUpdate update;
             update.timecode_trigger = FieldChange<cue::TimecodeTrigger>::set(
                 cue::TimecodeTrigger{true, "00:10:00:00", cue::TimecodeTriggerPolicy::fire_once});
             ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), update));
         }},
        {"the cue given another file",
         [&] {
             CueUpdate update;
             update.file_path = FieldChange<std::string>::set(second);
             ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), update));
         }},
        {"PANIC", [&] { engine->panic(); }},
        // Last: after it the engine is no longer set up as the fixture set it.
        {"a new project", [&] { ASSERT_TRUE(engine->project_new(std::nullopt)); }},
    };
    const audio::PreparedStreamKey made{sound, 250, false, kAheadRate};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load({make_cue("armed", CueType::memo), triggered_at(audio_cue("a", sound, 250), "00:00:02:00")});
        engine->arm_cue(CueId("armed"));
        run_timecode();
        tick_and_prepare(1000);
        ASSERT_TRUE(held().held_for(CueId("a"), made));

        c.then();
        tick_and_prepare();
        EXPECT_FALSE(held().held_for(CueId("a"), made));
        EXPECT_TRUE(file_closes(sound));
        EXPECT_FALSE(backend().streams.contains("a"));

        if (engine->recover_from_panic()) tick();
        (void)engine->timecode_stop();
        backend().streams.clear();
        ASSERT_TRUE(file_closes(sound));
    }
}

// The watch sees the file replaced: what was made from it goes, the start
// made again from the file as it is now, and that is what the trigger plays.
TEST_F(TimecodeAhead, AFileReplacedIsMadeAgainAsItIsNow) {
    load({triggered_at(audio_cue("a", sound, 250), "00:00:02:00")});
    run_timecode();
    tick_and_prepare(500);
    ASSERT_TRUE(held().held_for(CueId("a")));

    fs::rename(media.wav_float("other.wav", kAheadRate, 1, ramp_samples(0.5f)), sound);
    watch_once();
    EXPECT_FALSE(held().held_for(CueId("a")));
    tick_and_prepare();
    ASSERT_TRUE(held().held_for(CueId("a")));

    EXPECT_EQ(tick(600), std::vector<std::string>{});
    EXPECT_EQ(fired(), std::vector<std::string>{"timecode_trigger_fired a Cue 00:00:02:02 00:00:02:00"});
    EXPECT_EQ(streamed("a"), ramp_from(0.5f, 250));
}

// Only the nearest triggers within reach are made ahead, up to
// kMaxTimecodeStreams streams; as one fires, the next in line is made.
TEST_F(TimecodeAhead, OnlyTheNearestTriggersAreMadeUpToTheCap) {
    std::vector<cue::Cue> cues;
    for (std::size_t i = 1; i <= kMaxTimecodeStreams + 2; ++i) {
        // One a second from 00:00:01:00; the last beyond reach.
        const std::string at = i <= kMaxTimecodeStreams + 1 ? "00:00:0" + std::to_string(i) + ":00" : "00:00:30:00";
        cues.push_back(triggered_at(audio_cue("a" + std::to_string(i), i % 2 ? sound : second, 0), at));
    }
    load(cues);
    run_timecode();
    take_in_preloads();
    const auto held_ones = [&] {
        std::vector<std::string> out;
        for (const cue::Cue& c : cues)
            if (held().held_for(c.id)) out.push_back(c.id.text);
        return out;
    };
    EXPECT_EQ(held_ones(), (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}));

    EXPECT_EQ(tick(1000), std::vector<std::string>{});
    ASSERT_TRUE(backend().streams.contains("a1"));
    take_in_preloads();
    tick_and_prepare();
    EXPECT_EQ(held_ones(), (std::vector<std::string>{"a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}));
}

}  // namespace
}  // namespace tiberlin::core::testing
