#!/usr/bin/env python3
"""How long every request method holds the engine lock, on a small and a large show.

For each show size of `--sizes` (cues), builds a show of mixed cues once
(memos, waits, audio cues on a real short WAV, groups of each mode with
children, OSC, MIDI and HTTP cues, timers, stop and call cues, a marker with
a trigger mapping, variables and control mappings) and saves it. Then, one
engine per group of methods (a group's effects, such as deletions or a new
show, would spoil the next), loads that show and calls each method of the
group `--repeat` times with valid parameters, closes standard input and
reads the engine's own record of its longest lock hold per owner (the debug
line that lists every owner). Edits work on a few cues each: the batches of
thousands of cues are edit_lock_holds.py's. Prints each method's longest
hold at every size, sorted by the largest size's, flags the methods over
`--budget` ms and those that grow with the show, and lists the methods not
called (with why) and those that answered with an error (still a hold, but
not the method's full work). Not a test.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release \\
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    taskset -c 2-7 cmake --build build/rel --target tiberlin -j2
    taskset -c 2-7 python3 bench/method_holds.py --binary build/rel/tiberlin

`--only "cue edits,media"` measures only those groups of methods; `--only
"history after load"` the undo and redo back to an edit made while the
loaded show's audio cues were still loading.
"""

import argparse
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import wave

import engine_lines

MAIN_OUTPUT = "00000000-0000-0000-0000-000000000001"

# Methods that cannot run their full work on a bench machine, and why. They
# are still called where that is harmless: their hold then is that of the
# refusal or of the part that runs.
LIMITED = {
    "midi.test_send": "no MIDI server: the send fails once the port is looked for",
    "timecode.ltc_test_output_start": "no LTC bus in the show: refused as not ready",
    "video.prepare_next": "no video cue (no video file): refused as not a video cue",
    "video.take": "nothing prepared: refused",
    "cue.step_advance": "no stepped video cue: refused",
    "actor_voice_track.activate": "no actor voice tracks in the show: refused",
    "recovery.restore_previous": "one autosave only: refused when there is no previous one",
}


def write_wav(path, seconds=10):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(bytes(range(256)) * (48000 * 4 * seconds // 256))


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def table_methods():
    """The names of the method table's rows, read from the sources beside this script."""
    server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ipc", "server")
    names = []
    for name in sorted(os.listdir(server)) if os.path.isdir(server) else []:
        if name.startswith("methods_") and name.endswith(".cpp"):
            with open(os.path.join(server, name)) as f:
                names += re.findall(r'^\s*\{"([a-z0-9_.]+)", Gate::', f.read(), re.M)
    return names


class Engine(engine_lines.Engine):
    """The engine, keeping the first error each method answered."""

    def __init__(self, binary, root, env):
        super().__init__(binary, root, env)
        self.errors = {}  # method: the first error it answered

    def call(self, method, params=None, timeout=600.0):
        """The result, or None after an error (kept in `errors`)."""
        try:
            return super().call(method, params, timeout)
        except engine_lines.EngineError as error:
            self.errors.setdefault(method, error.message)
            return None

    def must(self, method, params=None):
        result = self.call(method, params)
        if result is None and method in self.errors:
            raise RuntimeError(f"{method}: {self.errors[method]}")
        return result


def request_holds(log):
    """{method: longest hold in ms} from the engine's list of every owner."""
    lines = re.findall(r"Engine lock holds of every owner: (.*)", log)
    if not lines:
        raise RuntimeError("the engine logged no list of every owner's holds (an older build?)")
    holds = {}
    for row in lines[-1].split("; "):
        m = re.match(r"request (\S+): \d+ holds, longest ([0-9.]+) ms", row)
        if m:
            holds[m.group(1)] = float(m.group(2))
    return holds


class Show:
    """What the methods are called on: the cues of each kind, found after a load."""

    def __init__(self, engine, wav):
        state = engine.must("engine.get_state")
        cues = state["cue_list"]["cues"]
        self.wav = wav
        self.cues = cues
        self.by_type = {}
        for c in cues:
            self.by_type.setdefault(c["cue_type"], []).append(c)
        self.groups = self.by_type.get("group", [])
        self.top = [c for c in cues if not c.get("parent_id")]
        self.children = [c for c in cues if c.get("parent_id")]
        self.audio = self.by_type["audio"]
        self.memos = self.by_type["memo"]
        self.waits = self.by_type["wait"]
        # The audio cue with markers (none while the show is being built).
        self.marked = next((c for c in self.audio if c.get("markers")), None)
        self.buses = [b["id"] for b in state.get("audio_buses", [])] or ["master"]
        # Top-level memos and waits, which the structural edits move and group.
        self.top_memos = [c for c in self.memos if not c.get("parent_id")]
        self.top_waits = [c for c in self.waits if not c.get("parent_id")]

    def id(self, kind, i=0):
        return self.by_type[kind][i % len(self.by_type[kind])]["id"]

    def middle(self, kind):
        items = self.by_type[kind]
        return items[len(items) // 2]["id"]


def at(items, i):
    """The item `i` of a list, counted round for a small show."""
    return items[i % len(items)]


def build_show(engine, n, wav):
    """A show of about `n` cues of mixed kinds."""
    groups = max(2, n // 25)
    kinds = ["memo", "wait", "audio", "memo", "wait", "audio", "osc", "midi", "http", "timer", "stop", "call"]
    made = engine.must("cue.create_many", {"items": [
        {"cue_type": "group", "name": f"Group {g}", "group_mode": "scene" if g % 2 else "sequential"}
        for g in range(groups)]})
    children = []
    for g, group in enumerate(made):
        for k in range(4):
            kind = ["audio", "memo", "wait", "osc"][k]
            item = {"cue_type": kind, "name": f"Child {g}.{k}", "parent_id": group["id"]}
            if kind == "audio":
                item["file_path"] = wav
            children.append(item)
    engine.must("cue.create_many", {"items": children})
    rest = []
    for i in range(n - groups * 5):
        kind = kinds[i % len(kinds)]
        item = {"cue_type": kind, "name": f"{kind.title()} {i}"}
        if kind == "audio":
            item["file_path"] = wav
        rest.append(item)
    engine.must("cue.create_many", {"items": rest})
    show = Show(engine, wav)
    # A few cues with the members their kind's methods read.
    engine.must("cue.update", {"id": show.audio[1]["id"], "markers": [
        {"id": "M", "name": "Hit", "time_ms": 500, "trigger_mappings": []},
        {"id": "L", "name": "Old", "time_ms": 900, "trigger_enabled": True, "trigger_cue_id": show.memos[0]["id"]}]})
    port = free_port()
    for c in show.by_type["osc"][:20]:
        engine.must("cue.update", {"id": c["id"], "osc_host": "127.0.0.1", "osc_port": port, "osc_address": "/go"})
    for i, c in enumerate(show.by_type["stop"][:20]):
        engine.must("cue.update", {"id": c["id"], "target_cue_id": show.audio[i]["id"]})
    for i, c in enumerate(show.by_type["call"][:20]):
        engine.must("cue.update", {"id": c["id"], "call_target_cue_id": show.groups[i % len(show.groups)]["id"]})
    for c in show.waits[:40]:
        engine.must("cue.update", {"id": c["id"], "duration_ms": 60000})
    for c in show.memos[:10]:
        engine.must("cue.update", {"id": c["id"], "memo_requires_ack": True})
    engine.must("cue.update", {"id": show.audio[0]["id"], "timecode_trigger": {
        "enabled": True, "timecode": "01:00:10:00"}})
    for v in range(5):
        engine.must("variable.create", {"name": f"Level {v}", "type": {"type": "number"},
                                        "default_value": {"type": "number", "value": v}})
    for m in range(5):
        engine.must("control_mappings.create", {"mapping": {"id": f"map-{m}"}})
    engine.must("trigger_mapping.create", {"cue_id": show.audio[1]["id"], "marker_id": "M", "family": "osc",
                                           "mode": "append_new_mapping"})


# ---- The groups of methods --------------------------------------------------
# Each takes the engine (the show loaded), the show found, the repeat count
# and the scratch folder.

def reads(e, s, repeat, root):
    variables = e.must("variable.list")
    for _ in range(repeat):
        for method in ("engine.ping", "engine.get_version", "engine.get_state", "engine.get_stop_fade_ms",
                       "engine.journal_state", "history.get_state", "engine.validate_show",
                       "project.get_metadata", "project.get_osc_target_profiles", "project.get_midi_output_profiles",
                       "project.get_http_endpoint_profiles", "recovery.get_status", "template.list", "variable.list",
                       "variable.get_audit_log", "runtime_action.get_audit_log", "flow_decision.get_log",
                       "control_mappings.list", "trigger_inputs.get_config", "trigger_inputs.get_health",
                       "trigger_inputs.list_midi_ports", "midi.list_outputs", "osc.get_status", "qlab.get_status",
                       "resolume.get_status", "ma3.get_status", "websocket.get_status",
                       "websocket.connected_clients", "audio.bindings.get", "audio.debug_voice_census",
                       "audio.get_output_config", "audio.get_output_info", "audio.list_output_devices",
                       "ltc.input.status", "ltc.input.devices", "mtc.input.list_ports", "preflight.check"):
            e.call(method)
        e.call("engine.get_waveform_peaks", {"file_path": s.wav})
        e.call("waveform.get", {"cue_id": at(s.audio, 0)["id"]})
        e.call("waveform.get", {"cue_id": s.middle("audio")})
    del variables


def transport(e, s, repeat, root):
    for r in range(repeat):
        wait = at(s.waits, r)["id"]
        audio = at(s.audio, r)["id"]
        e.call("engine.arm_cue", {"id": s.id("audio", len(s.audio) // 2 + r)})
        e.call("engine.go")
        e.call("engine.arm_cue", {"id": wait})
        e.call("engine.go")
        e.call("engine.pause", {"cue_id": wait})
        e.call("engine.resume", {"cue_id": wait})
        e.call("engine.pause")
        e.call("engine.resume")
        e.call("cue.seek", {"id": wait, "position_ms": 100})
        e.call("cue.scrub", {"id": wait, "position_ms": 200})
        e.call("engine.take_next", {"next_cue_id": at(s.waits, r + 5)["id"], "fade_out_ms": 0})
        e.call("engine.restart_cue", {"id": wait})
        e.call("engine.stop", {"cue_id": wait})
        e.call("engine.stop")
        memo = at(s.memos, r)["id"]
        e.call("engine.arm_cue", {"id": memo})
        e.call("engine.go")
        e.call("cue.acknowledge_memo", {"id": memo})
        # A control cue's send and a scene's children (an OSC cue among
        # them) change their health rows.
        e.call("engine.arm_cue", {"id": s.id("osc", len(s.by_type["osc"]) // 2 + r)})
        e.call("engine.go")
        e.call("engine.arm_cue", {"id": at(s.groups, 2 * r + 1)["id"]})
        e.call("engine.go")
        e.call("engine.stop")
        e.call("cue.step_advance", {"id": wait})
        e.call("engine.report_media_loaded", {"cue_id": audio})
        e.call("engine.report_media_error", {"cue_id": audio, "message": "bench"})
        e.call("engine.panic")
        e.call("engine.recover_from_panic")
        e.call("engine.set_stop_fade_ms", {"fade_ms": 500 + r})
        e.call("cue.preview_start", {"id": audio})
        e.call("cue.preview_pause", {"id": audio})
        e.call("cue.preview_resume", {"id": audio})
        e.call("cue.preview_seek", {"id": audio, "position_ms": 300})
        e.call("cue.preview_set_cursor", {"id": audio, "position_ms": 100})
        e.call("cue.preview_seek_or_set_cursor", {"id": audio, "position_ms": 200})
        e.call("cue.preview_stop", {"id": audio})
        e.call("timecode.configure", {"mode": "internal", "rate": "25", "start_timecode": "01:00:00:00"})
        e.call("timecode.start")
        e.call("timecode.pause")
        e.call("timecode.resume")
        e.call("timecode.seek", {"timecode": "01:00:09:00"})
        e.call("timecode.triggers.set_enabled", {"enabled": r % 2 == 0})
        # Arming under external LTC with a policy that asks for a passing preflight runs one.
        e.call("timecode.configure", {"mode": "external_ltc", "rate": "25", "runtime_policy": {
            "triggers_enabled": True, "require_preflight_pass": True, "allow_internal_clock": True,
            "allow_external_ltc": True, "allow_external_mtc": True}})
        e.call("timecode.triggers.set_enabled", {"enabled": True})
        e.call("timecode.configure", {"mode": "internal", "rate": "25"})
        e.call("timecode.stop")
        e.call("timecode.reset")
        e.call("timecode.configure", {"mode": "internal", "rate": "25",
                                      "ltc_output_policy": {"test_output_allowed": True}})
        e.call("timecode.ltc_test_output_start", {"frame_rate": "25", "duration_ms": 200})
        e.call("timecode.ltc_test_output_stop")
        e.call("timecode.configure", {"mode": "external_mtc", "rate": "25"})
        e.call("mtc.input.inject_test", {"timecode": "01:00:00:00", "rate": "25", "kind": "full"})
        e.call("mtc.input.process_bytes", {"bytes": [0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0xF7]})
        e.call("mtc.input.clear")
        e.call("mtc.input.set_device", {"device_id": None})
        e.call("timecode.configure", {"mode": "internal", "rate": "25"})
        e.call("video.prepare_next", {"cue_id": audio})
        e.call("video.take")
        e.call("video.clear_next")
        e.call("output.blackout")
        e.call("output.clear_blackout")
        e.call("output.set_safe_area_enabled", {"enabled": r % 2 == 0})
        e.call("output.test_pattern")
        e.call("output.stop_test_pattern")
        e.call("output.commissioning.start", {"output_id": MAIN_OUTPUT, "pattern": "colour_grid"})
        e.call("output.commissioning.set_pattern", {"output_id": MAIN_OUTPUT, "pattern": "colour_grid"})
        e.call("output.commissioning.stop", {"output_id": MAIN_OUTPUT})
        e.call("actor_voice_track.activate", {"cue_id": audio, "track_id": "hand"})
        e.call("actor_voice_track.deactivate", {"cue_id": audio, "track_id": "hand"})
        bus = s.buses[0]
        e.call("audio.set_bus_volume", {"bus_id": bus, "volume": 0.5 + r / 10})
        e.call("audio.set_bus_mute", {"bus_id": bus, "muted": r % 2 == 0})
        e.call("audio.set_output_device", {"device_name": None})
        e.call("audio.bindings.set", {"bus_id": bus, "device_name": "Virtual Out", "first_channel": 0,
                                      "channel_count": 2, "required": False})
        e.call("audio.bindings.remove", {"bus_id": bus})
        e.call("beat_grid.analyze", {"cue_id": audio})
        e.call("beat_grid.cancel_analysis", {"cue_id": audio})
        e.call("beat_grid.suggest_first_beat", {"cue_id": audio, "bpm": 120})
        e.call("beat_grid.cancel_first_beat_suggestion", {"cue_id": audio})
        e.call("waveform.cancel", {"file_path": s.wav})
        e.call("ltc.input.configure", {"enabled": False, "channel": 0})
        e.call("engine.set_show_lock", {"locked": True})
        e.call("engine.set_show_lock", {"locked": False})
        variable = e.must("variable.list")[0]["id"]
        e.call("variable.set_runtime_value", {"id": variable, "value": {"type": "number", "value": r}})
        e.call("variable.apply_action", {"id": variable, "action": {"action": "increment", "delta": 1}})
        e.call("variable.reset_to_default", {"id": variable})
        e.call("variable.reset_all_to_default")


def cue_edits(e, s, repeat, root):
    clipboard = [dict(c) for c in s.memos[:5]]
    for r in range(repeat):
        memo = at(s.memos, len(s.memos) // 2 + r)["id"]
        e.call("cue.create", {"cue_type": "memo", "name": f"New {r}", "insert_after_id": memo})
        e.call("cue.create", {"cue_type": "audio", "name": f"New audio {r}", "file_path": s.wav})
        e.call("cue.create_many", {"items": [{"cue_type": "memo", "name": f"Many {r}.{i}"} for i in range(5)]})
        e.call("cue.update", {"id": memo, "name": f"Renamed {r}", "notes": "bench", "pre_wait_ms": 10 * r})
        e.call("cue.update", {"id": at(s.audio, 2)["id"], "volume": 0.5, "fade_in_ms": 100 * r})
        e.call("cue.apply_properties", {"id": memo, "fade_in_ms": 100 + r})
        e.call("cue.apply_properties_many", {"ids": [m["id"] for m in s.memos[10:20]], "post_wait_ms": r})
        e.call("cue.audio_channels.set", {"id": at(s.audio, 3)["id"], "audio_channel_map": None})
        e.call("cue.move", {"cue_id": at(s.top_memos, r)["id"], "target_id": at(s.top_memos, -1 - r)["id"],
                            "position": "after"})
        e.call("cue.move_many", {"ids": [at(s.top_memos, 30 + r)["id"], at(s.top_memos, 31 + r)["id"]],
                                 "direction": "down" if r % 2 else "up"})
        e.call("cue.move_many_to_target", {"ids": [at(s.top_waits, 30 + r)["id"]], "target_id": at(s.top_waits, 0)["id"],
                                           "position": "before"})
        group = e.call("cue.group_from_selection", {"ids": [at(s.top_memos, 40 + 2 * r)["id"], at(s.top_memos, 41 + 2 * r)["id"]],
                                                    "name": f"Made {r}"})
        if group:
            e.call("cue.ungroup", {"id": group["id"]})
        e.call("cue.duplicate_subtree", {"id": at(s.groups, r)["id"]})
        e.call("cue.duplicate_many", {"ids": [m["id"] for m in s.top_memos[50:55]]})
        e.call("cue.paste", {"cues": clipboard, "target_id": at(s.memos, 60)["id"]})
        e.call("cue.delete", {"id": at(s.memos, 70 + r)["id"]})
        e.call("cue.delete_many", {"ids": [at(s.waits, 60 + 5 * r + i)["id"] for i in range(5)]})
        e.call("engine.undo")
        e.call("engine.redo")
        e.call("engine.undo")


def history_after_load(e, s, repeat, root):
    """Undo and redo back to snapshots whose audio cues were still loading.

    The show is loaded again and edited at once, before the tick takes in its
    waveform: both snapshots of that edit hold the audio cues loading. Undo and
    redo run once the waveform is in, so each puts back thousands of cues whose
    readiness the waveform cache now settles.
    """
    again = os.path.join(root, "shows", "History.json")
    os.makedirs(os.path.dirname(again), exist_ok=True)
    e.must("project.save", {"path": again})
    e.must("project.load", {"path": again})
    e.must("cue.update", {"id": at(s.memos, 0)["id"], "name": "Edited while loading"})
    deadline = time.monotonic() + 60
    while any(c.get("readiness") == "loading" for c in e.must("engine.get_state")["cue_list"]["cues"]):
        if time.monotonic() > deadline:
            raise RuntimeError("the audio cues are still loading after a minute")
        time.sleep(0.2)
    for _ in range(repeat):
        e.call("engine.undo")
        e.call("engine.redo")


def media(e, s, repeat, root):
    search = os.path.join(root, "search")
    os.makedirs(search, exist_ok=True)
    moved = os.path.join(search, "moved.wav")
    if not os.path.exists(moved):
        shutil.copy(s.wav, moved)
    e.call("media.set_search_roots", {"paths": [search]})
    for r in range(repeat):
        target = at(s.audio, 5 + r)["id"]
        e.call("cue.relink_media_many", {"updates": [
            {"cue_id": target, "field": "file_path", "path": "/gone/moved.wav"}]})
        e.call("cue.replace_media_many", {"updates": [
            {"cue_id": at(s.audio, 20 + r)["id"], "field": "file_path", "path": s.wav}]})
        e.call("media.compute_recovery_plan", {"cue_id": target, "path": moved})
        e.call("media.compute_recovery_plan_from_folder", {"folder": search})
        e.call("media.apply_recovery_plan", {"updates": [{"cue_id": target, "field": "file_path", "path": moved}]})
        e.call("cue.relink_media_many", {"updates": [
            {"cue_id": target, "field": "file_path", "path": "/gone/moved.wav"}]})
        e.call("media.relink_intelligent", {"cue_id": target, "field": "file_path", "path": moved})
        e.call("cue.relink_media_many", {"updates": [
            {"cue_id": target, "field": "file_path", "path": "/gone/moved.wav"}]})
        e.call("media.resolve_missing_media")
        e.call("media.set_search_roots", {"paths": [search]})


def templates(e, s, repeat, root):
    e.call("template.create_default")
    library = e.must("template.list")
    found = {}
    for t in library.get("templates", []):
        found.setdefault(t.get("kind") or t.get("template_type") or "", t["id"])
    for r in range(repeat):
        memo = at(s.memos, 100 + r)["id"]
        cue_t = e.call("template.create_cue_from_cue", {"cue_id": memo, "name": f"Cue T {r}"})
        group_t = e.call("template.create_group_from_cue", {"cue_id": at(s.groups, r)["id"], "name": f"Group T {r}"})
        preset = e.call("template.create_property_preset_from_cue", {
            "cue_id": at(s.audio, r)["id"], "field_names": ["volume", "fade_in_ms"], "name": f"Preset {r}"})
        if cue_t:
            e.call("template.rename", {"id": cue_t["id"], "name": f"Cue T {r}'"})
            e.call("template.preview_apply_cue", {"template_id": cue_t["id"], "cue_id": memo})
            e.call("template.apply_cue", {"template_id": cue_t["id"], "cue_id": memo})
        if group_t:
            e.call("template.preview_apply_group", {"template_id": group_t["id"], "cue_id": at(s.memos, -1)["id"]})
            e.call("template.apply_group", {"template_id": group_t["id"], "cue_id": at(s.memos, -1)["id"]})
        if preset:
            ids = [a["id"] for a in s.audio[:10]]
            e.call("template.preview_apply_property_preset", {"template_id": preset["id"], "cue_ids": ids})
            e.call("template.apply_property_preset", {"template_id": preset["id"], "cue_ids": ids})
        for made in (cue_t, group_t, preset):
            if made:
                e.call("template.delete", {"id": made["id"]})


def settings(e, s, repeat, root):
    port = free_port()
    http_port = free_port(socket.SOCK_STREAM)
    for r in range(repeat):
        variable = e.call("variable.create", {"name": f"Bench {r}", "type": {"type": "number"},
                                              "default_value": {"type": "number", "value": r}})
        if variable:
            e.call("variable.update", {"id": variable["id"], "description": "bench", "max_value": 100})
            e.call("variable.delete", {"id": variable["id"]})
        marked = s.marked["id"]
        created = e.call("trigger_mapping.create", {"cue_id": marked, "marker_id": "M", "family": "osc",
                                                    "mode": "append_new_mapping"})
        e.call("trigger_mapping.create_internal_cue", {"cue_id": marked, "marker_id": "M"})
        if created:
            mapping_id = created["mapping_id"]
            e.call("trigger_mapping.save", {"cue_id": marked, "marker_id": "M",
                                            "mapping": {"id": mapping_id, "enabled": r % 2 == 0}})
            e.call("trigger.test_output", {"cue_id": marked, "marker_id": "M", "mapping_id": mapping_id})
            e.call("trigger_mapping.delete", {"cue_id": marked, "marker_id": "M", "mapping_id": mapping_id})
        e.call("trigger_mapping.convert_legacy", {"cue_id": marked, "marker_id": "L"})
        mapping = e.call("control_mappings.create", {"mapping": {"id": f"bench-{r}"}})
        if mapping:
            e.call("control_mappings.update", {"id": mapping["id"], "mapping": {"id": mapping["id"], "notes": "x"}})
            e.call("control_mappings.delete", {"id": mapping["id"]})
        # Listeners started, then stopped: a stop waits for their threads.
        e.call("trigger_inputs.set_config", {
            "osc": {"enabled": True, "bind_address": "127.0.0.1", "port": free_port()}, "midi": {"enabled": False},
            "http": {"enabled": True, "bind_address": "127.0.0.1", "port": free_port(socket.SOCK_STREAM)}})
        e.call("trigger_inputs.set_config", {
            "osc": {"enabled": False, "port": port}, "midi": {"enabled": False},
            "http": {"enabled": False, "port": http_port}})
        e.call("trigger_inputs.learn.start", {"protocol": "osc"})
        e.call("trigger_inputs.learn.cancel")
        e.call("trigger_inputs.learn.start", {"protocol": "osc"})
        e.call("trigger_inputs.learn.confirm", {"mapping": {
            "enabled": True, "source": {"family": "osc", "profile_id": "", "address": f"/fader{r}"}}})
        e.call("output.update_registry", {"outputs": [{"id": MAIN_OUTPUT, "name": "Main Output", "enabled": True},
                                                      {"id": "side", "name": "Side", "enabled": True}]})
        e.call("output_mapping.set_enabled", {"output_id": MAIN_OUTPUT, "enabled": True})
        e.call("output_mapping.add_surface", {"output_id": MAIN_OUTPUT,
                                              "surface": {"id": f"s{r}", "name": "A", "enabled": True}})
        e.call("output_mapping.update_surface", {"output_id": MAIN_OUTPUT, "surface_id": f"s{r}",
                                                 "updates": {"name": "B", "opacity": 0.5}})
        e.call("output_mapping.reset_surface", {"output_id": MAIN_OUTPUT, "surface_id": f"s{r}"})
        e.call("output_mapping.reorder_surfaces", {"output_id": MAIN_OUTPUT, "surface_ids": [f"s{r}"]})
        e.call("output_mapping.delete_surface", {"output_id": MAIN_OUTPUT, "surface_id": f"s{r}"})
        e.call("output_mapping.replace", {"output_id": MAIN_OUTPUT, "mapping": {
            "logical_output_id": MAIN_OUTPUT, "enabled": True, "surfaces": []}})
        e.call("project.update_audio_buses", {"buses": [{"id": s.buses[0], "name": "Main", "role": "main"},
                                                        {"id": f"fx{r}", "name": "FX", "role": "main"}]})
        e.call("project.update_osc_target_profiles", {"profiles": [
            {"id": "o1", "name": "Desk", "host": "127.0.0.1", "port": port}]})
        e.call("project.update_midi_output_profiles", {"profiles": [
            {"id": "m1", "name": "Synth", "output_id": "none"}]})
        e.call("project.update_http_endpoint_profiles", {"profiles": [
            {"id": "h1", "name": "Hub", "base_url": f"http://127.0.0.1:{http_port}"}]})
        for kind in ("osc", "qlab", "resolume", "ma3", "websocket"):
            e.call(f"{kind}.configure", {"enabled": False, "host": "127.0.0.1", "port": free_port()})
        e.call("osc.test_send", {"host": "127.0.0.1", "port": port, "address": "/bench"})
        e.call("midi.test_send", {"output_id": "none", "message_type": "note_on"})
        e.call("http.test_request", {"url": f"http://127.0.0.1:{http_port}/x", "method": "GET", "timeout_ms": 200})
        e.call("engine.undo")
        e.call("engine.redo")


def replacements(e, s, repeat, root):
    shows = os.path.join(root, "shows")
    os.makedirs(shows, exist_ok=True)
    for r in range(repeat):
        e.call("project.save", {"path": os.path.join(shows, f"Saved {r}.json")})
        # An autosave writes a changed show only.
        e.call("cue.update", {"id": at(s.memos, r)["id"], "name": f"Autosaved {r}"})
        e.call("engine.autosave")
    e.call("recovery.get_status")
    e.call("recovery.restore_latest")
    e.call("recovery.restore_previous")
    e.call("recovery.discard")
    for r in range(repeat):
        e.call("project.load", {"path": os.path.join(shows, f"Saved {r}.json")})
    for r in range(repeat):
        e.call("project.new", {"name": f"New {r}"})
    e.call("engine.shutdown")


GROUPS = [
    ("reads", reads),
    ("transport", transport),
    ("cue edits", cue_edits),
    ("media", media),
    ("history after load", history_after_load),
    ("templates", templates),
    ("settings", settings),
    ("replacements", replacements),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--sizes", default="500,5000", help="show sizes in cues, comma-separated")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--budget", type=float, default=5.0, help="the longest hold allowed, ms")
    parser.add_argument("--only", default="", help="groups to measure (" + ", ".join(g for g, _ in GROUPS) + ")")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")]
    only = [o for o in args.only.split(",") if o]
    root = tempfile.mkdtemp(prefix="tiberlin-method-holds-")
    env = engine_lines.engine_environment(root)
    for sub in ("config", "autosave", "templates"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    env["TIBERLIN_LOG"] = "info,tiberlin::ipc::server=debug"
    # A virtual audio host: audio cues play, previews run, buses bind.
    description = os.path.join(root, "virtual-audio.json")
    with open(description, "w") as f:
        json.dump({"devices": [{"name": "Virtual Out", "output_channels": 2, "sample_rates": [48000],
                                "default": True}], "mode": "realtime"}, f)
    env["TIBERLIN_VIRTUAL_AUDIO"] = description
    wav = os.path.join(root, "tone.wav")
    write_wav(wav)

    holds = {}  # method: {size: ms}
    errors = {}  # method: message
    for size in sizes:
        base = os.path.join(root, "base", f"Show {size}.json")
        os.makedirs(os.path.dirname(base), exist_ok=True)
        maker = Engine(args.binary, root, env)
        build_show(maker, size, wav)
        maker.must("project.save", {"path": base})
        maker.close()
        for name, run in GROUPS:
            if only and name not in only:
                continue
            engine = Engine(args.binary, root, env)
            engine.must("project.load", {"path": base})
            show = Show(engine, wav)
            run(engine, show, args.repeat, root)
            for method, message in engine.errors.items():
                errors.setdefault(method, message)
            for method, ms in request_holds(engine.close()).items():
                row = holds.setdefault(method, {})
                row[size] = max(row.get(size, 0.0), ms)
            print(f"# {size} cues: {name} measured", file=sys.stderr, flush=True)

    big, small = sizes[-1], sizes[0]
    print(f"Longest engine lock hold per request method, ms ({args.repeat} calls each; "
          f"shows of {', '.join(str(s) for s in sizes)} cues)")
    print(f"{'method':48}" + "".join(f"{str(s) + ' cues':>12}" for s in sizes) + "  note")
    for method, row in sorted(holds.items(), key=lambda kv: -kv[1].get(big, 0.0)):
        notes = []
        worst = row.get(big, 0.0)
        if worst > args.budget:
            notes.append(f"over {args.budget:g} ms")
        first = row.get(small, 0.0)
        # Ten times the cues: a hold that grows about as much, and is more
        # than noise, grows with the show.
        if len(sizes) > 1 and worst > 0.2 and first > 0 and worst / first > (big / small) ** 0.5:
            notes.append(f"grows x{worst / first:.1f}")
        if method in errors:
            notes.append("answered an error")
        print(f"{method:48}" + "".join(f"{row[s]:12.3f}" if s in row else f"{'-':>12}" for s in sizes)
              + "  " + ", ".join(notes))
    print()
    print("Answered with an error (the hold is that of the refusal or of the part that ran):")
    for method, message in sorted(errors.items()):
        why = LIMITED.get(method, "")
        print(f"  {method}: {message}" + (f"  [{why}]" if why else ""))
    listed = table_methods()
    if listed and not only:
        print()
        print("In the method table but not measured: " + (", ".join(sorted(set(listed) - set(holds))) or "none"))
    print()
    print("Limited here:")
    for method, why in sorted(LIMITED.items()):
        print(f"  {method}: {why}")
    if args.keep:
        print(f"\nscratch folder: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
