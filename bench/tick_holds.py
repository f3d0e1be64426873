#!/usr/bin/env python3
"""How long the tick's stages hold the engine lock on an idle show, small and large.

For each show size of `--sizes` (memo cues, made with cue.create_many in
batches of `--batch`), starts a fresh engine, builds the show, lets the tick
run `--idle` seconds with nothing to do (with `--clock`, the internal
timecode clock runs, so the tick comes every 20 ms, as while locked to
LTC), closes standard input and prints the engine's own record of the
tick's longest holds: the whole tick and the stages named in `--stages`.
Not a test.

    ninja -C build/rel -j2 tiberlin
    python3 bench/tick_holds.py --binary build/rel/tiberlin --clock
"""

import argparse
import os
import re
import shutil
import sys
import time

import engine_lines


def memo_items(count, start):
    return {"items": [{"cue_type": "memo", "name": f"Idle {i}"} for i in range(start, start + count)]}


def rows_of(log):
    lines = re.findall(r"Engine lock holds of every owner: (.*)", log)
    return lines[-1].split("; ") if lines else []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--sizes", default="5000,100000")
    parser.add_argument("--batch", type=int, default=25000)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--clock", action="store_true", help="run the internal timecode clock while idle")
    parser.add_argument("--stages", default="state refresh,LTC input polling,controller lights,light timer pass")
    args = parser.parse_args()
    wanted = ["tick whole tick"] + [f"tick stage {name}" for name in args.stages.split(",") if name]

    for size in (int(s) for s in args.sizes.split(",") if s):
        root, env = engine_lines.engine_root("tiberlin-tick-holds-")
        env["TIBERLIN_LOG"] = "info,tiberlin::ipc::server=debug"
        engine = engine_lines.Engine(args.binary, root, env)
        made = 0
        while made < size:
            count = min(args.batch, size - made)
            engine.call("cue.create_many", memo_items(count, made))
            made += count
        if args.clock:
            engine.call("timecode.start")
        time.sleep(args.idle)
        rows = rows_of(engine.close())
        print(f"show of {size} cues, {args.idle:.0f} s idle{' with the clock running' if args.clock else ''}:")
        for name in wanted:
            picked = [row for row in rows if row.startswith(name + ":")]
            print(f"  {picked[0] if picked else name + ': not logged'}")
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
