#!/usr/bin/env python3
"""The lock budget under a show's load, as the front end and a console feel it.

Starts the built engine on a virtual audio host and loads it as a show does:
5,000 wait cues, 8 audio cues playing, an OSC and a WebSocket show-feed
subscriber reading everything the engine sends them, and a 5-minute file's
analysis running to its end. Meanwhile it times, one at a time:

  - `engine.ping` and `engine.go` round trips (request written, its reply
    line read; events in between skipped);
  - trigger to `cue_started`: an OSC message to the engine's trigger
    listener, mapped to one wait cue, until that cue's `cue_started` line.

At the end standard input closes and the engine logs the longest holds of
its lock per owner (request method, tick, tick stage); the script prints
them with any hold the engine warned about. Not a test.

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \\
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    cmake --build build/bench -j3 --target tiberlin
    python3 bench/lock_budget.py --binary build/bench/tiberlin

The script and its feed readers take processor time of their own: on a
machine of few processors, give the engine its own with `--engine-cpus`
(e.g. `taskset -c 2,3 python3 bench/lock_budget.py --engine-cpus 0,1`), or
the trigger times include the readers' turns on the processor.

Goals: GO p99 at most 1.5 times ping's; the longest hold at most 5 ms;
trigger to cue_started p99 at most 5 ms.
"""

import argparse
import base64
import json
import math
import multiprocessing
import os
import re
import shutil
import socket
import struct
import sys
import time
import wave

import engine_lines


def write_wav(path, seconds, rate=48000):
    """A stereo 16-bit tone of `seconds`, written in large blocks."""
    frames_per_block = rate
    block = bytearray()
    for i in range(frames_per_block):
        sample = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
        block += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        for _ in range(int(seconds)):
            out.writeframes(bytes(block))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


percentile = engine_lines.percentile


class Drain:
    """Reads a socket until it closes, counting bytes, in a process of its
    own: as a thread it would take the interpreter lock from the thread that
    times the triggers, which then measures its own wait."""

    def __init__(self, sock):
        context = multiprocessing.get_context("fork")
        self.sock = sock
        self.count = context.Value("q", 0, lock=False)
        self.process = context.Process(target=self.run, daemon=True)

    def start(self):
        self.process.start()

    @property
    def bytes(self):
        return self.count.value

    def run(self):
        # The engine's pipes must not stay open here: its standard input
        # closing is what ends it.
        os.closerange(3, self.sock.fileno())
        os.closerange(self.sock.fileno() + 1, 4096)
        total = 0
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    return
                total += len(chunk)
                self.count.value = total
        except OSError:
            return


def websocket_client(port):
    """A connected WebSocket client socket (the opening handshake done)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("websocket handshake: connection closed")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise RuntimeError("websocket handshake refused: %r" % head[:200])
    sock.settimeout(None)
    return sock


def osc_message(address):
    def pad(data):
        return data + b"\0" * (4 - len(data) % 4)
    return pad(address.encode()) + pad(b",")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/bench/tiberlin")
    parser.add_argument("--cues", type=int, default=5000)
    parser.add_argument("--audio-cues", type=int, default=8)
    parser.add_argument("--round-trips", type=int, default=500)
    parser.add_argument("--triggers", type=int, default=100)
    parser.add_argument("--analysis-seconds", type=int, default=300)
    parser.add_argument("--engine-cpus", default="",
                        help="processors for the engine alone (taskset -c list), the script itself left where it runs")
    args = parser.parse_args()

    root, env = engine_lines.engine_root("tiberlin-lock-budget-", ("config", "autosave", "templates", "media"))
    description = os.path.join(root, "virtual-audio.json")
    with open(description, "w") as f:
        json.dump({"devices": [{"name": "Virtual Out", "output_channels": 2, "sample_rates": [48000],
                                "default": True}], "mode": "realtime"}, f)
    env["TIBERLIN_VIRTUAL_AUDIO"] = description
    env["TIBERLIN_LOG"] = "info"
    playing = os.path.join(root, "media", "playing.wav")
    analysed = os.path.join(root, "media", "five-minutes.wav")
    write_wav(playing, 120)
    write_wav(analysed, args.analysis_seconds)

    log_path = os.path.join(root, "engine.log")
    command = [args.binary]
    if args.engine_cpus:
        command = ["taskset", "-c", args.engine_cpus] + command
    engine, out = engine_lines.start(command, root, env)

    next_id = 1
    seen_events = []  # event lines met while waiting for replies, for the callers that look for them

    def send(method, params=None):
        nonlocal next_id
        rid = next_id
        next_id += 1
        engine.stdin.write(engine_lines.request_text(rid, method, params))
        engine.stdin.flush()
        return rid

    def reply(rid, keep_events=False):
        prefix = b'{"jsonrpc":"2.0","id":%d,' % rid
        while True:
            line = out.next(120)
            assert line is not None, "no reply to request %d" % rid
            if line.startswith(prefix):
                return line
            if keep_events:
                seen_events.append((time.perf_counter_ns(), line))

    def call(method, params=None):
        line = reply(send(method, params))
        assert b'"result"' in line, line[:300]
        return json.loads(line)["result"]

    def round_trip(method, params=None):
        started = time.perf_counter_ns()
        line = reply(send(method, params), keep_events=True)
        elapsed = time.perf_counter_ns() - started
        assert b'"result"' in line, line[:300]
        return elapsed

    # The show-feed subscribers: OSC over UDP and a WebSocket client.
    feed_osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    feed_osc.bind(("127.0.0.1", 0))
    feed_osc.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    osc_drain = Drain(feed_osc)
    osc_drain.start()
    call("osc.configure", '{"enabled":true,"host":"127.0.0.1","port":%d,"send_transport":true,'
         '"send_semantics":true,"send_intensity":true,"send_layer_controls":true,"send_markers":true}'
         % feed_osc.getsockname()[1])
    ws_port = free_port(socket.SOCK_STREAM)
    call("websocket.configure", '{"enabled":true,"host":"127.0.0.1","port":%d}' % ws_port)
    ws = None
    for _ in range(100):
        try:
            ws = websocket_client(ws_port)
            break
        except (OSError, RuntimeError):
            time.sleep(0.05)
    assert ws is not None, "no WebSocket connection"
    ws_drain = Drain(ws)
    ws_drain.start()

    # The show.
    items = ",".join('{"cue_type":"wait","name":"Wait %d"}' % i for i in range(args.cues))
    created = call("cue.create_many", '{"items":[%s]}' % items)
    wait_ids = [c["id"] for c in created] if isinstance(created, list) else []
    if not wait_ids:
        state = call("engine.get_state")
        wait_ids = [c["id"] for c in state["cue_list"]["cues"] if c.get("cue_type") == "wait"]
    assert len(wait_ids) >= args.triggers + 1, "too few wait cues"

    # Trigger mappings: one OSC address per cue, so no input repeats another.
    osc_in_port = free_port(socket.SOCK_DGRAM)
    trigger_cues = wait_ids[-args.triggers:]
    for i, cue_id in enumerate(trigger_cues):
        call("control_mappings.create",
             '{"mapping":{"id":"t%d","enabled":true,"source":{"family":"osc","profile_id":"","address":"/t/%d"},'
             '"target":{"family":"internal_cue","cue_id":"%s","action":"go"}}}' % (i, i, cue_id))
    call("trigger_inputs.set_config",
         '{"osc":{"enabled":true,"bind_address":"127.0.0.1","port":%d},"midi":{"enabled":false},'
         '"http":{"enabled":false,"port":8080}}' % osc_in_port)

    # Eight audio cues playing on the virtual host.
    for i in range(args.audio_cues):
        audio = call("cue.create", json.dumps({"cue_type": "audio", "name": "Audio %d" % i, "file_path": playing}))
        call("engine.arm_cue", json.dumps({"id": audio["id"]}))
        call("engine.go")

    # The 5-minute file: its analysis starts with its cue.
    analysis_started = time.perf_counter()
    call("cue.create", json.dumps({"cue_type": "audio", "name": "Long", "file_path": analysed}))

    call("engine.arm_cue", json.dumps({"id": wait_ids[0]}))
    for _ in range(20):
        round_trip("engine.ping")
    pings, gos = [], []
    for _ in range(args.round_trips):
        pings.append(round_trip("engine.ping"))
        gos.append(round_trip("engine.go"))

    # Triggers: each OSC message starts its own cue.
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    trigger_times = []
    # (time, bytes of the engine's output read before its cue_started line)
    slowest_triggers = []
    missed = 0
    for i, cue_id in enumerate(trigger_cues):
        marker = b'"cue_started"'
        wanted = cue_id.encode()
        started = time.perf_counter_ns()
        sender.sendto(osc_message("/t/%d" % i), ("127.0.0.1", osc_in_port))
        read_before = 0
        while True:
            line = out.next(2.0)
            if line is None:
                missed += 1
                break
            seen_events.append((time.perf_counter_ns(), line))
            if marker in line and wanted in line:
                trigger_times.append(time.perf_counter_ns() - started)
                slowest_triggers.append((trigger_times[-1], read_before))
                break
            read_before += len(line)
        time.sleep(0.02)

    # The analysis finishes (if it has not already).
    analysis_done = any(b'"audio_analysis_complete"' in line for _, line in seen_events)
    deadline = time.monotonic() + 300
    while not analysis_done and time.monotonic() < deadline:
        line = out.next(5.0)
        if line is not None and b'"audio_analysis_complete"' in line:
            analysis_done = True
    analysis_seconds = time.perf_counter() - analysis_started

    engine.stdin.close()
    # Whatever is still written is read, so the engine never waits on its output.
    while out.next(5.0) is not None:
        pass
    status = engine.wait(timeout=120)
    ws.close()
    feed_osc.close()
    with open(log_path, "rb") as f:
        log_text = f.read().decode("utf-8", "replace")

    def us(ns):
        return ns / 1000

    ping50, ping99 = percentile(pings, 0.5), percentile(pings, 0.99)
    go50, go99 = percentile(gos, 0.5), percentile(gos, 0.99)
    print(f"show: {args.cues} wait cues, {args.audio_cues} audio cues playing, OSC and WebSocket feed "
          f"subscribers ({osc_drain.bytes} and {ws_drain.bytes} bytes received)")
    print(f"analysis of a {args.analysis_seconds} s file: "
          f"{'complete' if analysis_done else 'NOT complete'} after {analysis_seconds:.1f} s")
    print(f"engine.ping round trip: p50 {us(ping50):.1f} us, p99 {us(ping99):.1f} us")
    print(f"engine.go round trip:   p50 {us(go50):.1f} us, p99 {us(go99):.1f} us "
          f"(go p99 / ping p99: {go99 / ping99:.2f}; goal at most 1.5)")
    if trigger_times:
        print(f"trigger to cue_started: p50 {us(percentile(trigger_times, 0.5)) / 1000:.2f} ms, "
              f"p99 {us(percentile(trigger_times, 0.99)) / 1000:.2f} ms over {len(trigger_times)} "
              f"(missed {missed}; goal p99 at most 5 ms)")
        # A slow one behind a large event line is the reader's wait, not the
        # engine's: the same figures without them, for what the engine adds.
        light = [took for took, read_before in slowest_triggers if read_before < (1 << 20)]
        if light and len(light) < len(trigger_times):
            print(f"  without the {len(trigger_times) - len(light)} behind over 1 MB of other output: "
                  f"p50 {us(percentile(light, 0.5)) / 1000:.2f} ms, p99 {us(percentile(light, 0.99)) / 1000:.2f} ms")
        for took, read_before in sorted(slowest_triggers, reverse=True)[:3]:
            print(f"  slow trigger: {us(took) / 1000:.2f} ms, {read_before} bytes of other output read first")
    else:
        print(f"trigger to cue_started: no trigger arrived (missed {missed})")
    summary = re.findall(r"Longest engine lock holds: (.*)", log_text)
    if summary:
        print("longest engine lock holds (owner: holds, longest, p99 bucket bound):")
        for part in summary[-1].split("; "):
            print("  " + part)
    else:
        print("longest engine lock holds: not logged by this build")
    warned = re.findall(r"Engine lock held for ([0-9.]+) ms by (.*)", log_text)
    if warned:
        worst = max(warned, key=lambda w: float(w[0]))
        print(f"holds over 50 ms: {len(warned)}; the longest {worst[0]} ms by {worst[1].strip()}")
    print(f"exit status {status}")
    shutil.rmtree(root, ignore_errors=True)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
