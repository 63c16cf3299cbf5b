#!/usr/bin/env python3
"""The DLL file check refuses damaged copies of a good DLL, each with the reason.

Usage: check_dll_test.py DLL [check_dll.py options...]   (the options the good DLL passes with)
"""

import contextlib
import io
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_dll  # noqa: E402

DLL = None
OPTIONS = []


def truncated(data):
    # Cut inside the section data: the headers still read, what they point at does not.
    return data[:len(data) // 2]


def export_renamed(data):
    # The last export name inside the export directory, changed by its final letter: the module
    # then lacks LibVersion at ordinal 4.
    pe = check_dll.Pe(data)
    rva, size = pe.directory(0)
    start = pe.offset(rva, "export directory")
    at = data.find(b"\0LibVersion\0", start, start + size)
    assert at >= 0, "no LibVersion name in the export directory"
    return data[:at + 10] + b"N" + data[at + 11:]


def version_changed(data):
    # LibVersion's code answers another release's word.
    pe = check_dll.Pe(data)
    rva = next(r for _, n, r in pe.exports() if n == "LibVersion")
    at = data.find(b"\xb8", pe.offset(rva, "LibVersion"))
    return data[:at + 1] + struct.pack("<I", 0x12345678) + data[at + 5:]


class CheckDllRefusesDamage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DLL, "rb") as f:
            cls.data = f.read()

    def run_check(self, data):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, os.path.basename(DLL))
            with open(path, "wb") as f:
                f.write(data)
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                status = check_dll.main([path] + OPTIONS)
        return status, err.getvalue()

    def test_intact_dll_passes(self):
        status, err = self.run_check(self.data)
        self.assertEqual(status, 0, err)

    def test_damaged_dll_is_refused_with_the_reason(self):
        cases = [
            (truncated, "truncated"),
            (export_renamed, "ordinal 4 exports LibVersioN, expected LibVersion"),
            (version_changed, "LibVersion answers 0x12345678"),
        ]
        for damage, reason in cases:
            with self.subTest(damage.__name__):
                status, err = self.run_check(damage(self.data))
                self.assertEqual(status, 1, err)
                self.assertIn(reason, err)


if __name__ == "__main__":
    DLL, OPTIONS = sys.argv[1], sys.argv[2:]
    unittest.main(argv=[sys.argv[0], "-v"])
