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


def exports_rewritten(data, edit):
    """A copy whose export directory is written anew in its place, from edit(exports).

    exports is [(ordinal, name, rva)] as Pe.exports() reads it; a name of None makes an entry
    exported by its ordinal alone. The section's file data holds a few more bytes than the
    linker wrote, room enough for an entry or two more."""
    pe = check_dll.Pe(data)
    rva, _ = pe.directory(0)
    start = pe.offset(rva, "export directory")
    module_name = pe.cstring(struct.unpack_from("<I", data, start + 12)[0], "module name")
    entries = edit(pe.exports())
    base = min(o for o, _, _ in entries)
    addresses = [0] * (max(o for o, _, _ in entries) - base + 1)
    for ordinal, _, target in entries:
        addresses[ordinal - base] = target
    # The system's loader looks names up by binary search: they are sorted.
    named = sorted((n.encode("latin-1"), o) for o, n, _ in entries if n is not None)
    funcs = rva + 40
    names = funcs + 4 * len(addresses)
    ordinals = names + 4 * len(named)
    strings = ordinals + 2 * len(named)
    pool = module_name.encode("latin-1") + b"\0"
    name_rvas = []
    for name, _ in named:
        name_rvas.append(strings + len(pool))
        pool += name + b"\0"
    blob = (data[start:start + 12]
            + struct.pack("<7I", strings, base, len(addresses), len(named), funcs, names, ordinals)
            + struct.pack("<%dI" % len(addresses), *addresses)
            + struct.pack("<%dI" % len(named), *name_rvas)
            + struct.pack("<%dH" % len(named), *(o - base for _, o in named))
            + pool)
    section = pe.section_of(rva)
    assert start + len(blob) <= section[3] + section[4], "no room for the export directory"
    data = data[:start] + blob + data[start + len(blob):]
    # The data directory's size, and the section's, so that the table lies inside what is mapped.
    pe_at = struct.unpack_from("<I", data, 0x3C)[0]
    size_at = pe_at + 24 + (112 if pe.magic == 0x20B else 96) + 4
    data = data[:size_at] + struct.pack("<I", len(blob)) + data[size_at + 4:]
    vsize_at = pe_at + 24 + struct.unpack_from("<H", data, pe_at + 20)[0] + 40 * pe.sections.index(section) + 8
    vsize = max(struct.unpack_from("<I", data, vsize_at)[0], rva - section[1] + len(blob))
    return data[:vsize_at] + struct.pack("<I", vsize) + data[vsize_at + 4:]


def export_added(data):
    # One name more, as a link that exports everything would add.
    return exports_rewritten(data, lambda e: e + [(6, "_Z14BlackbodyColorf", e[0][2])])


def export_by_ordinal_only(data):
    return exports_rewritten(data, lambda e: e + [(6, None, e[0][2])])


def constructor_missing(data):
    return exports_rewritten(data, lambda e: [x for x in e if x[0] != 5])


def ordinals_swapped(data):
    # LibClassDesc and LibVersion trade ordinals, each name keeping its code.
    swap = {3: 4, 4: 3}
    return exports_rewritten(data, lambda e: [(swap.get(o, o), n, r) for o, n, r in e])


def version_changed(data):
    # LibVersion's code answers another release's word.
    pe = check_dll.Pe(data)
    rva = next(r for _, n, r in pe.exports() if n == "LibVersion")
    at = data.find(b"\xb8", pe.offset(rva, "LibVersion"))
    return data[:at + 1] + struct.pack("<I", 0x12345678) + data[at + 5:]


def resource_entries(data, offset=0):
    """[(file offset, key, target)] of the entries of the resource directory table at `offset` from
    the resource root."""
    pe = check_dll.Pe(data)
    at = pe.offset(pe.directory(2)[0] + offset, "resource directory")
    named, ids = struct.unpack_from("<HH", data, at + 12)
    return [(at + 16 + 8 * i,) + struct.unpack_from("<II", data, at + 16 + 8 * i) for i in range(named + ids)]


def dialog_named(*units):
    """Damage that names dialog 101's entry by the 16-bit units given instead of its id (the name
    written over the start of the dialog's own bytes, which the entry then no longer names)."""
    def damage(data):
        pe = check_dll.Pe(data)
        root = pe.directory(2)[0]
        dialogs = next(t for _, k, t in resource_entries(data) if k == check_dll.RT_DIALOG) & 0x7FFFFFFF
        entry_at, _, languages = next(e for e in resource_entries(data, dialogs) if e[1] == 101)
        leaf = resource_entries(data, languages & 0x7FFFFFFF)[0][2]
        dialog_rva = struct.unpack_from("<I", data, pe.offset(root + leaf, "resource entry"))[0]
        name = struct.pack("<H%dH" % len(units), len(units), *units)
        at = pe.offset(dialog_rva, "dialog")
        data = data[:at] + name + data[at + len(name):]
        return data[:entry_at] + struct.pack("<I", 0x80000000 | (dialog_rva - root)) + data[entry_at + 4:]
    return damage


def export_name_broken(data):
    # LibVersion's name ends in a line break instead of its last letter.
    return export_renamed(data).replace(b"\0LibVersioN\0", b"\0LibVersio\n\0")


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
        # The same table written anew passes too, so the refusals below come from the edits alone.
        status, err = self.run_check(exports_rewritten(self.data, lambda e: e))
        self.assertEqual(status, 0, err)

    def test_damaged_dll_is_refused_with_the_reason(self):
        cases = [
            (truncated, "truncated"),
            (export_renamed, "ordinal 4 exports LibVersioN, expected LibVersion"),
            (export_added, "exports _Z14BlackbodyColorf at ordinal 6, which does not belong in its export table"),
            (export_by_ordinal_only, "exports ordinal 6 without a name"),
            (constructor_missing, "ordinal 5 exports nothing, expected _ZN20VertexNormalsControlC1Ev"),
            (ordinals_swapped, "ordinal 3 exports LibVersion, expected LibClassDesc"),
            (version_changed, "LibVersion answers 0x12345678"),
        ]
        for damage, reason in cases:
            with self.subTest(damage.__name__):
                status, err = self.run_check(damage(self.data))
                self.assertEqual(status, 1, err)
                self.assertIn(reason, err)


    def assert_one_line_reasons(self, err):
        # Each reason is one printable line naming the file: no traceback, no name breaking a line.
        for line in err.splitlines():
            self.assertTrue(line.split(": ", 1)[0].endswith(os.sep + os.path.basename(DLL)), err)
            self.assertTrue(line.isprintable(), repr(line))

    def test_names_read_from_the_file_keep_each_reason_one_line(self):
        cases = [
            # A lone surrogate half is a name Windows holds, but no text a reason can print.
            (dialog_named(0xD800), "dialog \\ud800 (language 1026) in .rsrc is not in the compiled script"),
            (dialog_named(ord("A"), 10, ord("B")), "dialog A\\nB (language 1026) in .rsrc is not"),
            (export_name_broken, "ordinal 4 exports LibVersio\\n, expected LibVersion"),
        ]
        for damage, reason in cases:
            with self.subTest(reason):
                status, err = self.run_check(damage(self.data))
                self.assertEqual(status, 1, err)
                self.assertIn(reason, err)
                self.assertIn("no dialog 101" if "dialog" in reason else "LibVersion", err)
                self.assert_one_line_reasons(err)

    def test_every_resource_directory_word_turned_gives_one_line_reasons(self):
        # The top bit of each word of the resource directory's entries, set or cleared, turns an id
        # into a name at some offset, data into a subdirectory, or back: whatever it then points at
        # is read as such, and the file is refused (or passes) with its reasons, never a traceback.
        words = []
        pending = [0]
        while pending:
            for at, _, target in resource_entries(self.data, pending.pop()):
                words += [at, at + 4]
                if target & 0x80000000:
                    pending.append(target & 0x7FFFFFFF)
        for at in words:
            with self.subTest(hex(at)):
                data = bytearray(self.data)
                data[at + 3] ^= 0x80
                status, err = self.run_check(bytes(data))
                self.assertIn(status, (0, 1), err)
                self.assert_one_line_reasons(err)


if __name__ == "__main__":
    DLL, OPTIONS = sys.argv[1], sys.argv[2:]
    unittest.main(argv=[sys.argv[0], "-v"])
