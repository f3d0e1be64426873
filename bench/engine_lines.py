"""The engine as the bench scripts start it, and its standard output read line by line."""

import os
import select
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
        "NO_COLOR": "1",
    })
    return env


class Lines:
    """Lines of the engine's standard output, read in large chunks."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = bytearray()
        self.pos = 0
        self.searched = 0  # no line feed before this offset

    def next(self, timeout=60.0):
        """The next line without its line feed, or None at the end or after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            # A reply of many megabytes comes in many chunks: each is searched
            # once, and what was read is dropped only now and then.
            nl = self.buffer.find(b"\n", max(self.pos, self.searched))
            if nl >= 0:
                line = bytes(self.buffer[self.pos:nl])
                self.pos = nl + 1
                self.searched = self.pos
                return line
            self.searched = len(self.buffer)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                return None
            if self.pos > (1 << 20) and self.pos * 2 > len(self.buffer):
                del self.buffer[:self.pos]
                self.searched -= self.pos
                self.pos = 0
            self.buffer += chunk
