// The controller profiles that ship with the engine, as JSON documents.

#include "inputs/profiles.hpp"

namespace tiberlin::inputs {

namespace {

constexpr std::string_view kAllenHeathSq = R"json({
  "id": "ah_sq",
  "vendor": "Allen & Heath",
  "product": "SQ",
  "version": "1",
  "transport": "midi",
  "endpoint_match": [{"name_contains": "Allen & Heath SQ"}],
  "controls": {
    "go": {"id": "go", "name": "GO", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 0}},
    "stop": {"id": "stop", "name": "Stop", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 1}},
    "panic": {"id": "panic", "name": "Panic", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 2}},
    "pause": {"id": "pause", "name": "Pause", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 3}},
    "resume": {"id": "resume", "name": "Resume", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 4}},
    "next_cue": {"id": "next_cue", "name": "Next Cue", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 5}},
    "previous_cue": {"id": "previous_cue", "name": "Previous Cue", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 6}},
    "actor_support_toggle": {"id": "actor_support_toggle", "name": "Actor Support Toggle", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 7}}
  },
  "initialization": [],
  "max_events_per_second": 100,
  "provenance": "Lumatrel beta profile based on standard MIDI. OSC paths require a user-managed bridge and are not claimed as native SQ support."
})json";

constexpr std::string_view kAkaiApcMiniMk2 = R"json({
  "id": "akai_apc_mini_mkii",
  "vendor": "Akai",
  "product": "APC Mini MKII",
  "version": "1",
  "transport": "midi",
  "endpoint_match": [{"name_contains": "APC Mini MKII"}],
  "controls": {
    "pad_1_1": {"id": "pad_1_1", "name": "Pad 1/1", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 0}, {"message_type": "note_off", "channel": 1, "data1": 0}], "feedback": {"type": "midi_note", "note": 0, "channel": 1}},
    "pad_1_2": {"id": "pad_1_2", "name": "Pad 1/2", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 1}, {"message_type": "note_off", "channel": 1, "data1": 1}], "feedback": {"type": "midi_note", "note": 1, "channel": 1}},
    "pad_1_3": {"id": "pad_1_3", "name": "Pad 1/3", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 2}, {"message_type": "note_off", "channel": 1, "data1": 2}], "feedback": {"type": "midi_note", "note": 2, "channel": 1}},
    "pad_1_4": {"id": "pad_1_4", "name": "Pad 1/4", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 3}, {"message_type": "note_off", "channel": 1, "data1": 3}], "feedback": {"type": "midi_note", "note": 3, "channel": 1}},
    "pad_2_1": {"id": "pad_2_1", "name": "Pad 2/1", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 4}, {"message_type": "note_off", "channel": 1, "data1": 4}], "feedback": {"type": "midi_note", "note": 4, "channel": 1}},
    "pad_2_2": {"id": "pad_2_2", "name": "Pad 2/2", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 5}, {"message_type": "note_off", "channel": 1, "data1": 5}], "feedback": {"type": "midi_note", "note": 5, "channel": 1}},
    "pad_2_3": {"id": "pad_2_3", "name": "Pad 2/3", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 6}, {"message_type": "note_off", "channel": 1, "data1": 6}], "feedback": {"type": "midi_note", "note": 6, "channel": 1}},
    "pad_2_4": {"id": "pad_2_4", "name": "Pad 2/4", "type": "pad", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 7}, {"message_type": "note_off", "channel": 1, "data1": 7}], "feedback": {"type": "midi_note", "note": 7, "channel": 1}},
    "go": {"id": "go", "name": "GO", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 64}, {"message_type": "note_off", "channel": 1, "data1": 64}]},
    "stop": {"id": "stop", "name": "Stop", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 65}, {"message_type": "note_off", "channel": 1, "data1": 65}]},
    "panic": {"id": "panic", "name": "Panic", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 66}, {"message_type": "note_off", "channel": 1, "data1": 66}]},
    "next_cue": {"id": "next_cue", "name": "Next Cue", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 67}, {"message_type": "note_off", "channel": 1, "data1": 67}]},
    "previous_cue": {"id": "previous_cue", "name": "Previous Cue", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 68}, {"message_type": "note_off", "channel": 1, "data1": 68}]},
    "shift": {"id": "shift", "name": "Shift", "type": "button", "default_mode": "momentary", "midi_matchers": [{"message_type": "note_on", "channel": 1, "data1": 98}, {"message_type": "note_off", "channel": 1, "data1": 98}]},
    "fader_1": {"id": "fader_1", "name": "Fader 1", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 48}},
    "fader_2": {"id": "fader_2", "name": "Fader 2", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 49}},
    "fader_3": {"id": "fader_3", "name": "Fader 3", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 50}},
    "fader_4": {"id": "fader_4", "name": "Fader 4", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 51}},
    "fader_5": {"id": "fader_5", "name": "Fader 5", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 52}},
    "fader_6": {"id": "fader_6", "name": "Fader 6", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 53}},
    "fader_7": {"id": "fader_7", "name": "Fader 7", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 54}},
    "fader_8": {"id": "fader_8", "name": "Fader 8", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 55}},
    "fader_9": {"id": "fader_9", "name": "Fader 9", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 56}}
  },
  "initialization": [],
  "max_events_per_second": 100,
  "provenance": "Lumatrel beta profile using documented Akai APC Mini MKII MIDI note/CC layout. Real-device verification required for LED feedback semantics."
})json";

constexpr std::string_view kSoundSwitchControlOne = R"json({
  "id": "soundswitch_control_one",
  "vendor": "SoundSwitch",
  "product": "Control One",
  "version": "1",
  "transport": "midi",
  "endpoint_match": [{"name_contains": "Control ONE"}],
  "controls": {
    "play_pause": {"id": "play_pause", "name": "Play / Pause", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 51}},
    "back": {"id": "back", "name": "Back", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 52}},
    "shift": {"id": "shift", "name": "Shift", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 53}},
    "bpm_tap": {"id": "bpm_tap", "name": "BPM Tap", "type": "button", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 54}},
    "select_encoder": {"id": "select_encoder", "name": "Select Encoder", "type": "encoder", "default_mode": "relative_encoder", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 22}},
    "pan_speed_encoder": {"id": "pan_speed_encoder", "name": "Pan / Speed Encoder", "type": "encoder", "default_mode": "relative_encoder", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 71}},
    "tilt_color_encoder": {"id": "tilt_color_encoder", "name": "Tilt / Color Encoder", "type": "encoder", "default_mode": "relative_encoder", "midi_matcher": {"message_type": "control_change", "channel": 1, "data1": 72}},
    "select_push": {"id": "select_push", "name": "Select Push", "type": "encoder_press", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 48}},
    "pan_speed_push": {"id": "pan_speed_push", "name": "Pan / Speed Push", "type": "encoder_press", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 71}},
    "tilt_color_push": {"id": "tilt_color_push", "name": "Tilt / Color Push", "type": "encoder_press", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 72}},
    "master_fader": {"id": "master_fader", "name": "Master Fader", "type": "fader", "default_mode": "continuous", "midi_matcher": {"message_type": "pitch_bend", "channel": 1, "data1": 0}},
    "pad_bank1_1": {"id": "pad_bank1_1", "name": "Pad Bank 1/1", "type": "pad", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 0}},
    "pad_bank1_2": {"id": "pad_bank1_2", "name": "Pad Bank 1/2", "type": "pad", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 4}},
    "pad_bank1_3": {"id": "pad_bank1_3", "name": "Pad Bank 1/3", "type": "pad", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 8}},
    "pad_bank1_4": {"id": "pad_bank1_4", "name": "Pad Bank 1/4", "type": "pad", "default_mode": "momentary", "midi_matcher": {"message_type": "note_on", "channel": 1, "data1": 12}}
  },
  "initialization": [
    {
      "type": "sysex",
      "bytes": [240, 0, 1, 63, 0, 84, 8, 0, 24, 0, 67, 0, 0, 76, 117, 109, 97, 116, 114, 101, 108, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 76, 117, 109, 97, 116, 114, 101, 108, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 247]
    }
  ],
  "max_events_per_second": 100,
  "provenance": "Lumatrel beta profile derived from a read-only investigation of the controller. Transport: USB class-compliant MIDI. The encoders send relative deltas: 1 to 63 are positive, 65 to 127 negative, 0 and 64 mean no change. LED feedback uses note-on velocity; the OLED display uses SysEx. Real-device verification required."
})json";

}  // namespace

const std::array<std::string_view, 3>& builtin_profile_documents() {
    static constexpr std::array<std::string_view, 3> kDocuments{kAllenHeathSq, kAkaiApcMiniMk2, kSoundSwitchControlOne};
    return kDocuments;
}

}  // namespace tiberlin::inputs
