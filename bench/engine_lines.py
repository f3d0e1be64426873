"""The engine as the bench scripts start it, and its standard output read line by line."""

import json
import math
import os
import select
import subprocess
import tempfile
import time


def engine_environment(root):
    """The environment of an engine whose folders all lie under `root`."""
    env = dict(os.environ)
    env.update({
        "LUMATREL_CONFIG_DIR": os.path.join(root, "config"),
        "LUMATREL_AUTOSAVE_DIR": os.path.join(root, "autosave"),
        "LUMATREL_TEMPLATES_PATH": os.path.join(root, "templates", "templates.json"),
        "HOME": root,
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        # Else the PulseAudio client leaves a /tmp/pulse-* folder per HOME.
        "PULSE_RUNTIME_PATH": os.path.join(root, "pulse"),
        "NO_COLOR": "1",
        # As in the tests: a JACK server no one runs, so that a benchmark's
        # engine never joins a server a test (or a person) runs meanwhile.
        "JACK_DEFAULT_SERVER": "tiberlin-bench-none-" + os.path.basename(root),
        "JACK_NO_START_SERVER": "1",
    })
    return env


def engine_root(prefix, folders=("config", "autosave", "templates")):
    """A fresh folder for one engine run, with `folders` made in it, and the environment that points there."""
    root = tempfile.mkdtemp(prefix=prefix)
    for sub in folders:
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    return root, engine_environment(root)


def start(command, root, env, reader=None):
    """The engine of `command` once it said it is ready, its standard error in
    `root`/engine.log (a file never holds the engine back): (process, its
    output lines read by `reader`, a Lines class)."""
    log = open(os.path.join(root, "engine.log"), "wb")
    engine = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
    log.close()  # the engine holds its own copy
    out = (reader or Lines)(engine.stdout.fileno())
    ready = out.next(30)
    assert ready is not None and b"engine_ready" in ready, ready
    return engine, out


def percentile(values, fraction):
    """The value at or above `fraction` of the others (nearest rank); nan for none."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, max(0, math.ceil(len(ordered) * fraction) - 1))]


def read_some(fd, buffer, deadline):
    """How many bytes one read put into `buffer` once `fd` had some; None at
    the end or once `deadline` (time.monotonic) has passed."""
    left = deadline - time.monotonic()
    if left <= 0:
        return None
    ready, _, _ = select.select([fd], [], [], left)
    if not ready:
        return None
    n = os.readv(fd, [buffer])
    return n or None


class Lines:
    """Lines of the engine's standard output, read in large chunks."""

    def __init__(self, fd):
        self.fd = fd
        self.chunk = b""  # the chunk read last, consumed up to `pos`
        self.pos = 0
        self.parts = []  # the start of a line that spans chunks
        # Read into one buffer: a fresh 1 MB object per read would cost a
        # mapping of its own each time.
        self.buffer = bytearray(1 << 20)

    def next(self, timeout=60.0):
        """The next line without its line feed, or None at the end or after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            # A line of many megabytes comes in many chunks: each is searched
            # once and kept aside, and the line is joined once at its end.
            nl = self.chunk.find(b"\n", self.pos)
            if nl >= 0:
                piece = self.chunk[self.pos:nl]
                self.pos = nl + 1
                if not self.parts:
                    return piece
                self.parts.append(piece)
                line = b"".join(self.parts)
                self.parts = []
                return line
            if self.pos < len(self.chunk):
                self.parts.append(self.chunk[self.pos:])
            self.chunk, self.pos = b"", 0
            n = read_some(self.fd, self.buffer, deadline)
            if n is None:
                return None
            self.chunk = bytes(memoryview(self.buffer)[:n])


def request_text(rid, method, params=None):
    """A request line whose `params` is JSON text already written, or None for none."""
    text = '{"jsonrpc":"2.0","id":%d,"method":"%s"' % (rid, method)
    if params is not None:
        text += ',"params":' + params
    return (text + "}\n").encode()


def request(rid, method, params=None):
    """A request line; `params` is any JSON value, or None for none."""
    text = {"jsonrpc": "2.0", "id": rid, "method": method}
    if params is not None:
        text["params"] = params
    return (json.dumps(text, separators=(",", ":")) + "\n").encode()


class EngineError(RuntimeError):
    """A request the engine answered with an error."""

    def __init__(self, method, message):
        super().__init__(f"{method}: {message}")
        self.method = method
        self.message = message


class Engine:
    """The engine started with its standard error in `root`/engine.log, driven one request at a time."""

    def __init__(self, binary, root, env):
        self.log_path = os.path.join(root, "engine.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     env=env)
        self.lines = Lines(self.proc.stdout.fileno())
        self.next_id = 1

    def call(self, method, params=None, timeout=600.0):
        """The result; raises EngineError when the engine answers an error."""
        rid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(request(rid, method, params))
        self.proc.stdin.flush()
        prefix = b'{"jsonrpc":"2.0","id":%d,' % rid
        while True:
            line = self.lines.next(timeout)
            if line is None:
                raise RuntimeError(f"no reply to {method}")
            if line.startswith(prefix):
                reply = json.loads(line)
                if "error" in reply:
                    raise EngineError(method, reply["error"].get("message", ""))
                return reply["result"]

    def close(self):
        """Closes standard input, reads on to the end and returns the engine's log."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        # Read on to the end: an engine whose output is full does not stop.
        while self.lines.next(120.0) is not None:
            pass
        self.proc.wait(timeout=120)
        self.log.close()
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()
