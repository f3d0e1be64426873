#!/usr/bin/env python3
"""GO as the front end feels it: round trips through the real engine.

Starts the built engine, builds a show of wait cues through requests, then
times `engine.ping` and `engine.go` round trips one at a time (request
written, its reply line read; events in between are skipped). Replies are
read as bytes and matched by their id prefix: nothing is parsed as JSON on
the timing path. Prints the median and the 99th percentile of each and
their ratios (the goal: GO within 1.5 times a ping, at both). Not a test.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/rel -j3 --target tiberlin
    python3 bench/go_roundtrip.py --binary build/rel/tiberlin

Defaults: 5,000 cues, 500 round trips of each kind.
"""

import argparse
import shutil
import statistics
import sys
import time

import engine_lines


class Lines(engine_lines.Lines):
    """The engine's output lines, with its replies picked out."""

    def __init__(self, fd):
        super().__init__(fd)
        # What was read past the last reply: the start of a line at most,
        # once the lines before it are known not to be the reply.
        self.pending = b""

    def reply(self, prefix, timeout=60.0):
        """The reply line that starts with `prefix`; events are skipped.

        What a read brings is searched for the reply as a whole, not line by
        line: a GO's events come before its reply, and a loop over them here
        would be the script's time, not the engine's."""
        deadline = time.monotonic() + timeout
        if self.parts or self.pos < len(self.chunk):
            # What the line reader had read ahead.
            self.pending += b"".join(self.parts) + self.chunk[self.pos:]
            self.parts, self.chunk, self.pos = [], b"", 0
        marker = b"\n" + prefix
        while True:
            pending = self.pending
            if pending.startswith(prefix):
                start = 0
            else:
                start = pending.find(marker)
                if start >= 0:
                    start += 1
            if start >= 0:
                end = pending.find(b"\n", start)
                if end >= 0:
                    self.pending = pending[end + 1:]
                    return pending[start:end]
                # The reply's line is not whole yet.
                self.pending = pending[start:]
            else:
                # Every whole line is another message's; a line begun may still be the reply.
                self.pending = pending[pending.rfind(b"\n") + 1:]
            n = engine_lines.read_some(self.fd, self.buffer, deadline)
            if n is None:
                return None
            self.pending += memoryview(self.buffer)[:n]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--cues", type=int, default=5000)
    parser.add_argument("--round-trips", type=int, default=500)
    args = parser.parse_args()

    root, env = engine_lines.engine_root("tiberlin-go-roundtrip-")
    engine, out = engine_lines.start([args.binary], root, env, Lines)

    next_id = 1

    def round_trip(method, params=None):
        nonlocal next_id
        rid = next_id
        next_id += 1
        prefix = b'{"jsonrpc":"2.0","id":%d,' % rid
        started = time.perf_counter_ns()
        engine.stdin.write(engine_lines.request_text(rid, method, params))
        engine.stdin.flush()
        line = out.reply(prefix)
        elapsed = time.perf_counter_ns() - started
        assert line is not None, f"no reply to {method}"
        assert line.startswith(prefix + b'"result"'), line[:200]
        return elapsed

    items = ",".join('{"cue_type":"wait","name":"Wait %d"}' % i for i in range(args.cues))
    round_trip("cue.create_many", '{"items":[%s]}' % items)
    # Warm both paths before timing them.
    for _ in range(20):
        round_trip("engine.ping")
        round_trip("engine.go")
    pings = [round_trip("engine.ping") for _ in range(args.round_trips)]
    gos = [round_trip("engine.go") for _ in range(args.round_trips)]

    engine.stdin.close()
    status = engine.wait(timeout=60)
    shutil.rmtree(root, ignore_errors=True)

    ping_us = statistics.median(pings) / 1000
    go_us = statistics.median(gos) / 1000
    ping_p99 = engine_lines.percentile(pings, 0.99) / 1000
    go_p99 = engine_lines.percentile(gos, 0.99) / 1000
    print(f"show: {args.cues} wait cues; {args.round_trips} round trips each")
    print(f"engine.ping round trip: median {ping_us:.1f} us, p99 {ping_p99:.1f} us")
    print(f"engine.go round trip:   median {go_us:.1f} us, p99 {go_p99:.1f} us")
    print(f"go / ping: median {go_us / ping_us:.2f}, p99 {go_p99 / ping_p99:.2f} (goal: at most 1.5 for both); "
          f"exit status {status}")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
