#!/usr/bin/env python3
"""A GO sent right behind file work: how late its cue starts, beside a ping's round trip.

Starts the built engine, builds a show of wait cues through requests and
saves it once. Then, for each of `engine.autosave`, `project.save` and
`engine.get_state`, `--repeat` times: the show is edited (so that an
autosave has something to write), the file request is sent, `--gap` ms
later an `engine.go`, and the time from writing the GO to reading its reply
(which follows the cue's `cue_started`) is taken; the file request's own
reply may come before or after it. Prints the median, 90th percentile and
largest GO delay behind each method beside the median `engine.ping` round
trip on the quiet engine (the goal: a GO behind any of them within 20 ms).
Replies are matched by their id prefix; nothing is parsed on the timing
path. Not a test.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/rel -j3 --target tiberlin
    python3 bench/go_behind_file_work.py --binary build/rel/tiberlin

Defaults: 5,000 cues, 20 GOs behind each method, a 10 ms gap.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import sys
import time

import engine_lines

REPLY = re.compile(rb'^\{"jsonrpc":"2\.0","id":(\d+),')


class Replies(engine_lines.Lines):
    """The engine's output lines; each reply's arrival time is kept by id."""

    def __init__(self, fd):
        super().__init__(fd)
        self.arrived = {}
        self.lines = {}

    def wait(self, rid, timeout=120.0):
        """The reply line of `rid` and when it was read; events are skipped."""
        while rid not in self.arrived:
            line = self.next(timeout)
            if line is None:
                raise RuntimeError(f"no reply {rid}")
            match = REPLY.match(line)
            if match:
                got = int(match.group(1))
                self.arrived[got] = time.perf_counter_ns()
                self.lines[got] = line
        return self.lines.pop(rid), self.arrived.pop(rid)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--cues", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--gap", type=float, default=10.0, help="ms between the file request and the GO")
    args = parser.parse_args()

    root, env = engine_lines.engine_root("tiberlin-go-behind-files-")
    engine, out = engine_lines.start([args.binary], root, env, Replies)

    next_id = 1

    def send(method, params=None):
        nonlocal next_id
        rid = next_id
        next_id += 1
        engine.stdin.write(engine_lines.request_text(rid, method, params))
        engine.stdin.flush()
        return rid, time.perf_counter_ns()

    def call(method, params=None):
        rid, sent = send(method, params)
        line, arrived = out.wait(rid)
        assert b'"result"' in line[:40], line[:200]
        return line, arrived - sent

    items = ",".join('{"cue_type":"wait","name":"Wait %d"}' % i for i in range(args.cues))
    created, _ = call("cue.create_many", '{"items":[%s]}' % items)
    cue_id = json.loads(created)["result"][0]["id"]
    show = os.path.join(root, "show.lumatrel")
    call("project.save", json.dumps({"path": show}))

    for _ in range(20):
        call("engine.ping")
    pings = [call("engine.ping")[1] for _ in range(200)]

    file_requests = {
        "engine.autosave": None,
        "project.save": json.dumps({"path": show}),
        "engine.get_state": None,
    }
    delays = {}
    for method, params in file_requests.items():
        delays[method] = []
        for n in range(args.repeat):
            call("cue.update", json.dumps({"id": cue_id, "notes": f"{method} {n}"}))
            file_id, _ = send(method, params)
            time.sleep(args.gap / 1000)
            go_id, go_sent = send("engine.go")
            line, arrived = out.wait(go_id)
            assert b'"result"' in line[:40], line[:200]
            delays[method].append(arrived - go_sent)
            line, _ = out.wait(file_id)
            assert b'"result"' in line[:40], line[:200]

    engine.stdin.close()
    status = engine.wait(timeout=120)
    shutil.rmtree(root, ignore_errors=True)

    ping_ms = statistics.median(pings) / 1e6
    print(f"show: {args.cues} wait cues; GO sent {args.gap:g} ms behind each file request, {args.repeat} times")
    print(f"median engine.ping round trip: {ping_ms:.3f} ms")
    print(f"{'behind':<18} {'median':>9} {'p90':>9} {'max':>9}  (GO sent to its reply, ms)")
    worst = 0.0
    for method, values in delays.items():
        ms = [v / 1e6 for v in values]
        worst = max(worst, max(ms))
        print(f"{method:<18} {statistics.median(ms):9.3f} {engine_lines.percentile(ms, 0.9):9.3f} {max(ms):9.3f}")
    print(f"largest GO delay: {worst:.1f} ms (goal: within 20); exit status {status}")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
