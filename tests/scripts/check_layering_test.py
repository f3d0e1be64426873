#!/usr/bin/env python3
"""The layering check passes on the tree and fails on an include that runs upwards."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layering")
SRC = os.path.join(HERE, "..", "..", "src")


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class CheckLayering(unittest.TestCase):
    def test_the_source_tree_keeps_the_order(self):
        result = run(SRC)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_cases(self):
        cases = [
            # (what, files, fails, text in the report)
            ("downward include", {"cue/a.hpp": '#include "json/describe.hpp"\n'}, False, ""),
            ("own folder", {"cue/a.hpp": '#include "cue/b.hpp"\n'}, False, ""),
            ("upward include", {"util/a.cpp": '#include "core/engine/engine.hpp"\n'}, True,
             "util/a.cpp:1: util includes core/engine/engine.hpp from core/engine"),
            ("upward between subfolders", {"outputs/osc/s.hpp": '#include "core/engine/x.hpp"\n'}, True,
             "outputs/osc includes"),
            ("a folder with no place", {"newthing/a.cpp": '#include "util/result.hpp"\n'}, True,
             "folder newthing has no place"),
            ("system include ignored", {"util/a.cpp": "#include <core/engine/engine.hpp>\n"}, False, ""),
        ]
        for what, files, fails, text in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for rel, content in files.items():
                    write(root, rel, content)
                result = run(root)
                self.assertEqual(result.returncode != 0, fails, result.stderr)
                self.assertIn(text, result.stderr)


if __name__ == "__main__":
    unittest.main()
