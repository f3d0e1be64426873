#!/usr/bin/env python3
"""How long searches, listings, descriptions and large copies hold the engine lock.

Starts the built engine once per operation with a show of `--cues` memo
cues and `--missing` audio cues whose files moved into a search folder
(beside `--noise` other files), runs the operation a few times, closes
standard input and prints the engine's own log line of its longest lock
holds, with the operation's row picked out. Not a test.

    python3 bench/edit_lock_holds.py --binary build/rel/tiberlin

Operations: media.resolve_missing_media, media.relink_intelligent (one file
named by every missing cue), cue.paste and cue.duplicate_many of
`--copies` cues, cue.relink_media_many of `--copies` updates,
midi.list_outputs, trigger_inputs.list_midi_ports, audio.get_output_info,
preflight.check, media.compute_recovery_plan and
media.compute_recovery_plan_from_folder (the search folder), project.load
of the show saved (its missing files found in the search folder), then
`--settle` seconds of pings while the loaded show's waveforms come in;
cue.create_many and cue.delete_many of `--copies` cues at the front, in
the middle and at the end of the list (the show brought in by a load, so
that the batches are the only requests of their method). Run a MIDI
server (e.g. `jackd -d dummy`) beside it to see what asking the MIDI
system costs.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
import wave

import engine_lines


def write_wav(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(b"\0" * 48000 * 4)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--cues", type=int, default=5000)
    parser.add_argument("--missing", type=int, default=1000)
    parser.add_argument("--noise", type=int, default=20000)
    parser.add_argument("--copies", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--settle", type=float, default=8.0,
                        help="seconds of pings after the loads, while their waveforms come in")
    parser.add_argument("--all", action="store_true", help="print every owner's row the engine logged")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tiberlin-edit-holds-")
    env = engine_lines.engine_environment(root)
    for sub in ("config", "autosave", "templates", "search"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    env["TIBERLIN_LOG"] = "info"
    search = os.path.join(root, "search")
    tone = os.path.join(root, "tone.wav")
    write_wav(tone)
    for i in range(args.missing):
        os.link(tone, os.path.join(search, f"moved-{i}.wav"))
    for i in range(args.noise):
        open(os.path.join(search, f"other-{i}.txt"), "w").close()

    base_show = os.path.join(root, "base", "Base.json")

    def show_loaded(engine):
        # The same show, brought in by a load: the op's own request is the
        # only one of its method in the log.
        if not os.path.exists(base_show):
            os.makedirs(os.path.dirname(base_show), exist_ok=True)
            maker = engine_lines.Engine(args.binary, root, env)
            show(maker)
            maker.call("project.save", {"path": base_show})
            maker.close()
        engine.call("project.load", {"path": base_show})
        cues = engine.call("engine.get_state")["cue_list"]["cues"]
        return ([c for c in cues if c["cue_type"] == "memo"], [c for c in cues if c["cue_type"] == "audio"])

    def show(engine):
        items = [{"cue_type": "memo", "name": f"Memo {i}"} for i in range(args.cues)]
        created = engine.call("cue.create_many", {"items": items})
        audio = [{"cue_type": "audio", "name": f"Moved {i}", "file_path": f"/gone/moved-{i}.wav"}
                 for i in range(args.missing)]
        moved = engine.call("cue.create_many", {"items": audio})
        engine.call("media.set_search_roots", {"paths": [search]})
        return created, moved

    def resolve(engine, created, moved):
        for _ in range(args.repeat):
            engine.call("media.resolve_missing_media")
            updates = [{"cue_id": c["id"], "field": "file_path", "path": f"/gone/moved-{i}.wav"}
                       for i, c in enumerate(moved)]
            engine.call("cue.relink_media_many", {"updates": updates})

    def intelligent(engine, created, moved):
        shared = [{"cue_id": c["id"], "field": "file_path", "path": "/gone/shared.wav"} for c in moved]
        engine.call("cue.relink_media_many", {"updates": shared})
        for r in range(args.repeat):
            path = tone if r % 2 == 0 else "/gone/shared.wav"
            engine.call("media.relink_intelligent", {"cue_id": moved[0]["id"], "field": "file_path", "path": path})

    def paste(engine, created, moved):
        clipboard = created[:args.copies]
        for _ in range(args.repeat):
            engine.call("cue.paste", {"cues": clipboard, "target_id": created[10]["id"]})

    def duplicate(engine, created, moved):
        ids = [c["id"] for c in created[:args.copies]]
        for _ in range(args.repeat):
            engine.call("cue.duplicate_many", {"ids": ids})

    def relink_many(engine, created, moved):
        for r in range(args.repeat):
            updates = [{"cue_id": c["id"], "field": "file_path", "path": tone if r % 2 == 0 else f"/gone/x-{i}.wav"}
                       for i, c in enumerate(moved[:args.copies])]
            engine.call("cue.relink_media_many", {"updates": updates})

    def listings(engine, created, moved):
        for _ in range(args.repeat):
            engine.call("midi.list_outputs")
            engine.call("trigger_inputs.list_midi_ports")
        # A MIDI cue makes the tick look at the MIDI outputs once a second.
        engine.call("cue.create_many", {"items": [{"cue_type": "midi", "name": "Desk"}]})
        deadline = time.monotonic() + 3.5
        while time.monotonic() < deadline:
            engine.call("engine.ping")

    def output(engine, created, moved):
        for _ in range(args.repeat):
            try:
                engine.call("audio.get_output_info")
            except RuntimeError:
                pass  # no output device: still a description asked for
            engine.call("preflight.check")

    def plans(engine, created, moved):
        for _ in range(args.repeat):
            engine.call("media.compute_recovery_plan",
                        {"cue_id": moved[0]["id"], "path": os.path.join(search, "moved-0.wav")})
            engine.call("media.compute_recovery_plan_from_folder", {"folder": search})

    def create(engine, created, moved):
        # A batch at the front, in the middle and at the end of the list.
        anchors = [{"insert_before_id": created[0]["id"]}, {"insert_after_id": created[len(created) // 2]["id"]}, {}]
        for r in range(args.repeat):
            at = anchors[r % len(anchors)]
            items = [dict(at, cue_type="memo", name=f"Batch {r}.{i}") if i == 0 else
                     {"cue_type": "memo", "name": f"Batch {r}.{i}"} for i in range(args.copies)]
            engine.call("cue.create_many", {"items": items})

    def delete(engine, created, moved):
        ids = [c["id"] for c in created]
        third = len(ids) // 3
        spans = [ids[:args.copies], ids[third:third + args.copies], ids[-args.copies:]]
        for r in range(args.repeat):
            engine.call("cue.delete_many", {"ids": spans[r % len(spans)]})

    def load(engine, created, moved):
        shows = os.path.join(root, "shows")
        os.makedirs(shows, exist_ok=True)
        project = os.path.join(shows, "Show.json")
        engine.call("project.save", {"path": project})
        for _ in range(args.repeat):
            engine.call("project.load", {"path": project})
        # The tick takes in the loaded show's waveforms meanwhile.
        deadline = time.monotonic() + args.settle
        while time.monotonic() < deadline:
            engine.call("engine.ping")

    operations = {
        "resolve": (resolve, ["media.resolve_missing_media"]),
        "intelligent": (intelligent, ["media.relink_intelligent"]),
        "paste": (paste, ["cue.paste"]),
        "duplicate": (duplicate, ["cue.duplicate_many"]),
        "relink": (relink_many, ["cue.relink_media_many"]),
        "listings": (listings, ["midi.list_outputs", "trigger_inputs.list_midi_ports", "state refresh"]),
        "output": (output, ["audio.get_output_info", "preflight.check"]),
        "plans": (plans, ["media.compute_recovery_plan", "media.compute_recovery_plan_from_folder"]),
        "create": (create, ["cue.create_many", "state refresh"]),
        "delete": (delete, ["cue.delete_many", "state refresh"]),
        "load": (load, ["project.load", "project.save", "background job results", "state refresh"]),
    }
    for name, (run, owners) in operations.items():
        if args.only and name not in args.only.split(","):
            continue
        engine = engine_lines.Engine(args.binary, root, env)
        created, moved = (show_loaded if name in ("create", "delete") else show)(engine)
        run(engine, created, moved)
        log = engine.close()
        summary = re.findall(r"Longest engine lock holds: (.*)", log)
        rows = summary[-1].split("; ") if summary else []
        print(f"== {name}")
        for owner in owners:
            picked = [row for row in rows if f" {owner}" in row]
            print("  " + (picked[0] if picked else f"request {owner}: not among the longest holds logged"))
        print("  longest overall: " + (rows[0] if rows else "not logged"))
        if args.all:
            for row in rows:
                print("    " + row)
            worst = {}
            for ms, owner in re.findall(r"Engine lock held for ([0-9.]+) ms by (.*)", log):
                owner = owner.strip()
                worst[owner] = max(worst.get(owner, (0.0, 0))[0], float(ms)), worst.get(owner, (0.0, 0))[1] + 1
            for owner, (ms, times) in sorted(worst.items(), key=lambda w: -w[1][0]):
                print(f"    over 50 ms: {owner}: {times} times, longest {ms:.1f} ms")
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
