#!/usr/bin/env python3
"""The Linux module's export check refuses damaged copies of a good module, each with the reason.

Usage: check_so_test.py MODULE
"""

import contextlib
import io
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_so  # noqa: E402

MODULE = None


def section_index_changed(data, pick, index):
    """A copy in which the first dynamic symbol that pick() chooses lies in another section."""
    at, name, _, _, _ = next(s for s in check_so.dynamic_symbols(data) if pick(s))
    field = at + (14 if data[4] == 1 else 6)
    return name, data[:field] + struct.pack("<H", index) + data[field + 2:]


class CheckSoRefusesDamage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MODULE, "rb") as f:
            cls.data = f.read()

    def run_check(self, data):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, os.path.basename(MODULE))
            with open(path, "wb") as f:
                f.write(data)
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                status = check_so.main([path])
        return status, err.getvalue()

    def test_intact_module_passes(self):
        status, err = self.run_check(self.data)
        self.assertEqual(status, 0, err)

    def test_damaged_module_is_refused_with_the_reason(self):
        text = next(s for s in check_so.dynamic_symbols(self.data) if s[1] == "LibVersion")[4]
        # A function the module imports, made one of its own: a name too many.
        added, too_many = section_index_changed(
            self.data, lambda s: s[4] == check_so.SHN_UNDEF and s[2] >> 4 == check_so.STB_GLOBAL, text)
        # The entry routine, made an import: a name too few.
        _, too_few = section_index_changed(self.data, lambda s: s[1] == "DllMain", check_so.SHN_UNDEF)
        cases = [
            (too_many, "exports %s, which is not in the list" % added),
            (too_few, "lacks the export DllMain"),
            (self.data[:len(self.data) // 2], "section table"),
        ]
        for data, reason in cases:
            with self.subTest(reason):
                status, err = self.run_check(data)
                self.assertEqual(status, 1, err)
                self.assertIn(reason, err)


if __name__ == "__main__":
    MODULE = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
