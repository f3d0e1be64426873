#!/usr/bin/env python3
"""A front end that stops reading, at full size, against a built engine.

Pipelines many `engine.get_state` requests to a large show while nobody reads
the engine's standard output for a while, records the engine's peak memory
(VmHWM), then reads everything and checks that every reply arrives once and
in order.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/rel -j3 --target tiberlin
    python3 bench/backpressure.py --binary build/rel/tiberlin

Defaults: 1,000 cues, 100,000 requests, 10 s without reading, 512 MB limit.
Exit status 0 when every reply arrived in order and the peak stayed under the
limit; the figures are printed either way.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import engine_lines

REPLY_PREFIX = re.compile(rb'^\{"jsonrpc":"2\.0","id":(\d+),"(result|error)"')


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Lines(engine_lines.Lines):
    """The engine's output lines, with its replies picked out."""

    def next_reply(self, timeout=60.0):
        """The id, kind and length of the next reply; events are skipped."""
        while True:
            line = self.next(timeout)
            if line is None:
                return None
            match = REPLY_PREFIX.match(line)
            if match:
                return int(match.group(1)), match.group(2).decode(), len(line)


def request(rid, method, params=None):
    text = '{"jsonrpc":"2.0","id":%d,"method":"%s"' % (rid, method)
    if params is not None:
        text += ',"params":' + params
    return text + "}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--cues", type=int, default=1000)
    parser.add_argument("--requests", type=int, default=100_000)
    parser.add_argument("--pause", type=float, default=10.0, help="seconds without reading")
    parser.add_argument("--limit-mb", type=float, default=512.0)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tiberlin-backpressure-")
    env = engine_lines.engine_environment(root)
    env["TIBERLIN_LOG"] = "info"
    for sub in ("config", "autosave", "templates"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    log_path = os.path.join(root, "engine.log")
    log = open(log_path, "wb")  # a file never holds the engine back
    engine = subprocess.Popen([args.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
    out = Lines(engine.stdout.fileno())

    ready = out.next(30)
    assert ready is not None and b"engine_ready" in ready, ready
    items = ",".join('{"cue_type":"memo","name":"Cue %d"}' % i for i in range(args.cues))
    engine.stdin.write(request(1, "cue.create_many", '{"items":[%s]}' % items).encode())
    engine.stdin.flush()
    assert out.next_reply()[0] == 1
    engine.stdin.write(request(2, "engine.get_state").encode())
    engine.stdin.flush()
    _, _, reply_bytes = out.next_reply()
    baseline_kib = vm_kib(engine.pid, "VmHWM")

    first_id = 3
    last_id = first_id + args.requests - 1
    batch = "".join(request(i, "engine.get_state") for i in range(first_id, last_id + 1)).encode()

    def front_end():
        engine.stdin.write(batch)  # blocks while the engine holds back
        engine.stdin.flush()

    sender = threading.Thread(target=front_end)
    started = time.monotonic()
    sender.start()
    time.sleep(args.pause)
    paused_peak_kib = vm_kib(engine.pid, "VmHWM")
    paused_rss_kib = vm_kib(engine.pid, "VmRSS")
    with open(log_path, "rb") as text:
        served_in_pause = text.read().count(b"Received request: engine.get_state") - 1

    expected = first_id
    faults = []
    read_started = time.monotonic()
    total_bytes = 0
    while expected <= last_id:
        got = out.next_reply()
        if got is None:
            faults.append("no reply after id %d" % (expected - 1))
            break
        rid, kind, length = got
        total_bytes += length
        if rid != expected or kind != "result":
            faults.append("expected result %d, got %s %d" % (expected, kind, rid))
            break
        expected += 1
    read_seconds = time.monotonic() - read_started
    sender.join()
    end_peak_kib = vm_kib(engine.pid, "VmHWM")
    engine.stdin.close()
    # Nothing may follow the last reply but events.
    extra = out.next_reply(timeout=5)
    if extra is not None:
        faults.append("unexpected reply %d after the last one" % extra[0])
    status = engine.wait(timeout=60)
    total_seconds = time.monotonic() - started

    mb = lambda kib: kib / 1024.0
    unbounded_mb = args.requests * reply_bytes / 1e6
    print(f"show: {args.cues} cues; get_state reply {reply_bytes / 1e6:.2f} MB; {args.requests} requests "
          f"(unbounded queuing would hold ~{unbounded_mb:,.0f} MB)")
    print(f"peak memory (VmHWM): baseline {mb(baseline_kib):.1f} MiB; after {args.pause:.0f} s unread "
          f"{mb(paused_peak_kib):.1f} MiB (RSS {mb(paused_rss_kib):.1f} MiB); "
          f"whole run {mb(max(end_peak_kib, paused_peak_kib)):.1f} MiB; limit {args.limit_mb:.0f} MB")
    print(f"requests served while unread: {served_in_pause}")
    print(f"replies read: {expected - first_id} of {args.requests}, {total_bytes / 1e9:.1f} GB in {read_seconds:.1f} s "
          f"({total_bytes / 1e9 / max(read_seconds, 1e-9):.2f} GB/s); whole run {total_seconds:.1f} s; exit status {status}")
    peak_mb = max(end_peak_kib, paused_peak_kib) * 1024 / 1e6
    if peak_mb >= args.limit_mb:
        faults.append(f"peak {peak_mb:.0f} MB is not under {args.limit_mb:.0f} MB")
    if status != 0:
        faults.append(f"exit status {status}")
    for fault in faults:
        print("FAULT:", fault)
    print("log:", log_path)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
