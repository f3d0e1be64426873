#!/usr/bin/env python3
"""cue.create_many and engine.get_state at show scale, through the real engine.

For each batch size of `--sizes`, starts a fresh engine, sends one
cue.create_many of that many memo cues and times its round trip (request
written, reply line read). Then, in one engine, builds a show of `--show`
cues in batches of `--batch`, times `engine.get_state` twice (the first
writes every cue's text, the second reuses it) and reads the engine's
resident memory. Each engine's own log line of its longest lock holds is
printed with the create_many row picked out. Not a test.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    ninja -C build/rel -j2 tiberlin
    python3 bench/bulk_roundtrip.py --binary build/rel/tiberlin
"""

import argparse
import os
import re
import shutil
import sys
import time

import engine_lines


def cpu_seconds(pid):
    """The engine's processor time so far, every thread's: steadier than the
    wall clock on a loaded machine."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class LineHeads:
    """The engine's output lines as (first bytes, length): a reply of hundreds
    of megabytes is counted as it passes, never joined, so the reader costs
    far less than the engine writing it (joining one took seconds)."""

    HEAD = 64

    def __init__(self, fd):
        self.fd = fd
        self.buffer = bytearray(1 << 20)
        self.view = memoryview(self.buffer)
        self.pending = []  # (chunk, start, end) of the bytes read past the last line feed
        self.head = b""
        self.length = 0

    def next(self, timeout=60.0):
        """(head, length) of the next line, or None at the end or after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            if self.pending:
                chunk, start, end = self.pending.pop()
                nl = chunk.find(b"\n", start, end)
                if nl >= 0:
                    if len(self.head) < self.HEAD:
                        self.head += chunk[start:min(nl, start + self.HEAD - len(self.head))]
                    line = (self.head, self.length + nl - start)
                    self.head, self.length = b"", 0
                    if nl + 1 < end:
                        self.pending.append((chunk, nl + 1, end))
                    return line
                if len(self.head) < self.HEAD:
                    self.head += chunk[start:min(end, start + self.HEAD - len(self.head))]
                self.length += end - start
                continue
            n = engine_lines.read_some(self.fd, self.buffer, deadline)
            if n is None:
                return None
            self.pending.append((self.buffer, 0, n))


class Engine:
    def __init__(self, binary):
        self.root, env = engine_lines.engine_root("tiberlin-bulk-")
        self.proc, lines = engine_lines.start([binary], self.root, env)
        self.out = LineHeads(self.proc.stdout.fileno())
        # What the first reader read past the ready line comes first.
        rest = lines.chunk[lines.pos:]
        if rest:
            self.out.pending.append((rest, 0, len(rest)))
        self.next_id = 1

    def round_trip(self, method, params=None, timeout=600.0):
        """(seconds, the engine's processor seconds, reply size in bytes)"""
        rid = self.next_id
        self.next_id += 1
        prefix = b'{"jsonrpc":"2.0","id":%d,' % rid
        cpu = cpu_seconds(self.proc.pid)
        started = time.perf_counter()
        self.proc.stdin.write(engine_lines.request_text(rid, method, params))
        self.proc.stdin.flush()
        while True:
            line = self.out.next(timeout)
            assert line is not None, f"no reply to {method}"
            head, length = line
            if head.startswith(prefix):
                break
        elapsed = time.perf_counter() - started
        assert head.startswith(prefix + b'"result"'), head
        return elapsed, cpu_seconds(self.proc.pid) - cpu, length

    def close(self):
        self.proc.stdin.close()
        while self.out.next(120.0) is not None:
            pass
        self.proc.wait(timeout=120)
        with open(f"{self.root}/engine.log", errors="replace") as f:
            log = f.read()
        shutil.rmtree(self.root, ignore_errors=True)
        holds = re.findall(r"Longest engine lock holds: (.*)", log)
        return holds[-1] if holds else "not logged"


def memo_items(count, start=0):
    return '{"items":[%s]}' % ",".join('{"cue_type":"memo","name":"Bulk %d"}' % i
                                       for i in range(start, start + count))


def create_hold(holds):
    picked = [part for part in holds.split("; ") if "create_many" in part]
    return picked[0] if picked else holds[:200]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--sizes", default="16000,50000,100000")
    parser.add_argument("--show", type=int, default=100000)
    parser.add_argument("--batch", type=int, default=50000)
    args = parser.parse_args()

    for size in (int(s) for s in args.sizes.split(",") if s):
        engine = Engine(args.binary)
        seconds, cpu, _ = engine.round_trip("cue.create_many", memo_items(size))
        rss = rss_mib(engine.proc.pid)
        holds = engine.close()
        print(f"create_many {size}: {seconds * 1000:.0f} ms ({cpu * 1000:.0f} ms processor), RSS {rss:.0f} MiB; "
              f"hold: {create_hold(holds)}")

    engine = Engine(args.binary)
    made = 0
    while made < args.show:
        count = min(args.batch, args.show - made)
        engine.round_trip("cue.create_many", memo_items(count, made))
        made += count
    first, first_cpu, size = engine.round_trip("engine.get_state")
    again, again_cpu, _ = engine.round_trip("engine.get_state")
    rss = rss_mib(engine.proc.pid)
    holds = engine.close()
    print(f"show of {made} cues: get_state {first * 1000:.0f} ms ({first_cpu * 1000:.0f} ms processor) first, "
          f"{again * 1000:.0f} ms ({again_cpu * 1000:.0f} ms processor) again ({size / 1e6:.1f} MB); RSS {rss:.0f} MiB")
    print(f"longest holds: {holds[:600]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
