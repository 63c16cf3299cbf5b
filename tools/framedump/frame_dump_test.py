#!/usr/bin/env python3
"""The frame dump reads a --scene only when it is a regular file of the frame's size.

Usage: frame_dump_test.py [--memory-limit MIB] [EMULATOR...] FRAME_DUMP
Anything else is refused before it is read, with one line saying why and exit status 1: a device
would be read without end, a pipe without a writer would be waited on for ever, and a file of any
other size is not the frame. --memory-limit runs the dump under that address-space limit (not for
builds under a sanitizer, which reserves more than any such limit at start). Where the EMULATOR
cannot run the dump on this machine (it exits with 77 and says why), this test exits with 77 too:
a skip, not a pass.
"""

import os
import resource
import subprocess
import sys
import tempfile
import unittest

COMMAND = []
MEMORY_LIMIT = None
# A dump that waits on a pipe fails the test instead of holding it up.
TIMEOUT = 120


def limit_memory():
    if MEMORY_LIMIT:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def dump(out, *arguments):
    os.makedirs(out, exist_ok=True)
    return subprocess.run(COMMAND + [out] + list(arguments), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT, preexec_fn=limit_memory if os.name == "posix" else None)


class FrameDumpScene(unittest.TestCase):
    # The frame the dump maps when given none (what another build's dump writes), made before the
    # tests run.
    folder = None
    scene = None

    @classmethod
    def setUpClass(cls):
        with open(cls.scene, "rb") as f:
            cls.frame = f.read()

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_the_frame_another_dump_wrote_is_read(self):
        run = dump(self.path("read"), "--scene", self.scene)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.path("read"), "scene.raw"), "rb") as f:
            self.assertEqual(f.read(), self.frame)

    def test_what_is_not_the_frame_is_refused_before_it_is_read(self):
        size = len(self.frame)
        os.mkdir(self.path("folder"))
        for name, data in (("empty", b""), ("short", self.frame[:-1]), ("long", self.frame + b"\0")):
            with open(self.path(name), "wb") as f:
                f.write(data)
        cases = [
            (self.path("missing"), "cannot open"),
            (self.path("folder"), "is a folder, not a 960x540 raw frame (%d bytes)" % size),
            (self.path("empty"), "is 0 bytes, not a 960x540 raw frame"),
            (self.path("short"), "is %d bytes, not a 960x540 raw frame" % (size - 1)),
            (self.path("long"), "is %d bytes, not a 960x540 raw frame" % (size + 1)),
        ]
        if hasattr(os, "mkfifo"):
            os.mkfifo(self.path("pipe"))
            # Wine shows a Windows program neither pipes nor devices: there they are missing.
            windows = COMMAND[-1].lower().endswith(".exe")
            cases += [(self.path("pipe"), "cannot open" if windows else "is a pipe"),
                      ("/dev/zero", "cannot open" if windows else "is a device")]
        for scene, reason in cases:
            with self.subTest(scene):
                out = self.path("refused-" + os.path.basename(scene))
                run = dump(out, "--scene", scene)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("velkar_frame_dump: "), run.stderr)
                self.assertIn(scene, run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(os.listdir(out), [], "the dump wrote files for a scene it refused")


if __name__ == "__main__":
    argv = sys.argv[1:]
    if argv[:1] == ["--memory-limit"]:
        MEMORY_LIMIT = int(argv[1]) << 20
        argv = argv[2:]
    COMMAND = argv
    with tempfile.TemporaryDirectory() as folder:
        made = dump(os.path.join(folder, "made"))
        if made.returncode == 77:
            sys.stdout.write(made.stdout + made.stderr)
            sys.exit(77)
        if made.returncode != 0:
            sys.exit("the frame dump failed without a --scene:\n" + made.stderr)
        FrameDumpScene.folder = folder
        FrameDumpScene.scene = os.path.join(folder, "made", "scene.raw")
        program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
