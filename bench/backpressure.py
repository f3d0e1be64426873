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

`--flood SECONDS` runs the other case instead: for that long nobody reads
while OSC datagrams of new addresses come from one socket as fast as a loop
sends them, and a ping (and once a GO) goes in every half second. The
engine's resident memory is sampled every second and must stay within
`--flood-limit-mb` (64) of its start; once reading resumes every ping's
reply must arrive once, in order, and the GO's cue must start once.

    python3 bench/backpressure.py --binary build/rel/tiberlin --flood 60
"""

import argparse
import os
import re
import socket
import sys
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
    return engine_lines.request_text(rid, method, params).decode()


def osc_datagram(address):
    data = address.encode()
    data += b"\0" * (4 - len(data) % 4)
    return data + b",\0\0\0"


def flood(args):
    root, env = engine_lines.engine_root("tiberlin-flood-")
    env["TIBERLIN_LOG"] = "info"
    engine, out = engine_lines.start([args.binary], root, env, Lines)
    log_path = os.path.join(root, "engine.log")

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    engine.stdin.write(request(1, "cue.create", '{"name":"A","cue_type":"wait","duration_ms":600000}').encode())
    engine.stdin.write(request(2, "trigger_inputs.set_config",
                               '{"osc":{"enabled":true,"bind_address":"127.0.0.1","port":%d},'
                               '"midi":{"enabled":false},"http":{"enabled":false,"port":0}}' % port).encode())
    engine.stdin.flush()
    assert out.next_reply()[0] == 1
    assert out.next_reply()[0] == 2
    time.sleep(1)
    baseline_kib = vm_kib(engine.pid, "VmRSS")

    flooding = True
    sent = 0

    def sender():
        nonlocal sent
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            target = ("127.0.0.1", port)
            n = 0
            while flooding:
                try:
                    udp.sendto(osc_datagram("/flood/%d" % n), target)
                    sent += 1
                except OSError:
                    pass
                n += 1

    thread = threading.Thread(target=sender)
    thread.start()
    started = time.monotonic()
    next_id = 10
    go_id = None
    samples = []
    while time.monotonic() - started < args.flood:
        engine.stdin.write(request(next_id, "engine.ping").encode())
        next_id += 1
        if go_id is None and time.monotonic() - started > args.flood / 2:
            go_id = next_id
            engine.stdin.write(request(go_id, "engine.go").encode())
            next_id += 1
        engine.stdin.flush()
        time.sleep(0.5)
        samples.append(vm_kib(engine.pid, "VmRSS"))
    flooding = False
    thread.join()
    last_id = next_id
    engine.stdin.write(request(last_id, "engine.ping").encode())
    engine.stdin.flush()

    faults = []
    replies = []
    cue_started = 0
    folded = 0
    while True:
        line = out.next(120)
        if line is None:
            faults.append("no reply %d" % last_id)
            break
        match = REPLY_PREFIX.match(line)
        if match:
            replies.append(int(match.group(1)))
            if replies[-1] == last_id:
                break
            continue
        cue_started += b'"type":"cue_started"' in line
        folded += b'"coalesced_count":' in line
    engine.stdin.close()
    status = engine.wait(timeout=60)
    if replies != list(range(10, last_id + 1)):
        faults.append("replies out of order or missing: %s" % replies[:20])
    if cue_started != 1:
        faults.append("cue_started %d times" % cue_started)
    growth_mb = (max(samples) - baseline_kib) / 1024.0
    if growth_mb > args.flood_limit_mb:
        faults.append(f"resident memory grew {growth_mb:.1f} MiB")
    if status != 0:
        faults.append(f"exit status {status}")
    with open(log_path, "rb") as text:
        caught_up = re.findall(rb"Standard output caught up: .*", text.read())
    print(f"{args.flood:.0f} s unread; {sent:,} datagrams sent ({sent / args.flood:,.0f}/s); "
          f"{len(replies)} replies; {folded} folded lines")
    print(f"resident memory: start {baseline_kib / 1024:.1f} MiB, largest {max(samples) / 1024:.1f} MiB, "
          f"growth {growth_mb:.1f} MiB (limit {args.flood_limit_mb:.0f})")
    for line in caught_up:
        print(line.decode())
    for fault in faults:
        print("FAULT:", fault)
    print("log:", log_path)
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/rel/tiberlin")
    parser.add_argument("--cues", type=int, default=1000)
    parser.add_argument("--requests", type=int, default=100_000)
    parser.add_argument("--pause", type=float, default=10.0, help="seconds without reading")
    parser.add_argument("--limit-mb", type=float, default=512.0)
    parser.add_argument("--flood", type=float, default=0.0, help="seconds of input flood without reading")
    parser.add_argument("--flood-limit-mb", type=float, default=64.0)
    args = parser.parse_args()
    if args.flood > 0:
        return flood(args)

    root, env = engine_lines.engine_root("tiberlin-backpressure-")
    env["TIBERLIN_LOG"] = "info"
    engine, out = engine_lines.start([args.binary], root, env, Lines)
    log_path = os.path.join(root, "engine.log")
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
