#!/usr/bin/env python3
"""Checks the exported symbols of a built Linux plug-in module, without loading it.

The module exports what the Windows DLL exports (the host's four functions and the default
constructor of VertexNormalsControl) and what the stand-in loader must find by name because ELF
has no place for it: the entry routine and the embedded resources. Every defined global or weak
symbol of the module's dynamic symbol table counts; the symbols it takes from other libraries do
not. The ELF reader here is the standard library's struct module and nothing else.

Exit status 0 when the module exports exactly these; 1 with one line per name too many or
missing (a file that is not a readable ELF module fails as a whole, with the reason).
"""

import argparse
import struct
import sys

from check_dll import REQUIRED_EXPORTS

EXPORTS = [REQUIRED_EXPORTS[o] for o in sorted(REQUIRED_EXPORTS)] + ["DllMain", "ModuleResourceData",
                                                                     "ModuleResourceSize"]

SHT_DYNSYM = 11
SHN_UNDEF = 0
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3

# Per ELF class: the section table's place in the header, a section header, a symbol, and the
# symbol's fields (name, info, other, section index) in that layout.
LAYOUTS = {
    1: ("<32xI10xHH", "<IIIIIIIIII", "<IIIBBH", (0, 3, 4, 5)),
    2: ("<40xQ10xHH", "<IIQQQQIIQQ", "<IBBHQQ", (0, 1, 2, 3)),
}


class ElfError(Exception):
    """The file is not an ELF module this reader can follow."""


def dynamic_symbols(data):
    """[(offset of the entry, name, info, other, section index)] of the dynamic symbol table."""
    if len(data) < 64 or data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    if data[5] != 1:
        raise ElfError("not a little-endian ELF file")
    if data[4] not in LAYOUTS:
        raise ElfError("unknown ELF class %d" % data[4])
    header, section, symbol, fields = LAYOUTS[data[4]]
    shoff, shentsize, shnum = struct.unpack_from(header, data)
    if shentsize != struct.calcsize(section) or shoff + shnum * shentsize > len(data):
        raise ElfError("damaged or truncated section table")
    # (name, type, flags, address, offset, size, link, info, alignment, entry size)
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    tables = [s for s in sections if s[1] == SHT_DYNSYM]
    if len(tables) != 1:
        raise ElfError("%d dynamic symbol tables" % len(tables))
    _, _, _, _, offset, size, link, _, _, entsize = tables[0]
    if entsize != struct.calcsize(symbol) or link >= shnum or offset + size > len(data):
        raise ElfError("damaged dynamic symbol table")
    strings_at, strings_size = sections[link][4], sections[link][5]
    result = []
    for at in range(offset, offset + size - entsize + 1, entsize):
        values = struct.unpack_from(symbol, data, at)
        name, info, other, shndx = (values[i] for i in fields)
        end = data.find(b"\0", strings_at + name, strings_at + strings_size)
        if name >= strings_size or end < 0:
            raise ElfError("a symbol's name lies outside the string table")
        result.append((at, data[strings_at + name:end].decode("latin-1"), info, other, shndx))
    return result


def exported(data):
    """The names of the module's own global and weak symbols that other modules can bind to."""
    return {name for _, name, info, other, shndx in dynamic_symbols(data)
            if shndx != SHN_UNDEF and info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE)
            and other & 3 in (STV_DEFAULT, STV_PROTECTED)}


def check(data, expected):
    names = exported(data)
    failures = ["exports %s, which is not in the list" % n for n in sorted(names - set(expected))]
    failures += ["lacks the export %s" % n for n in expected if n not in names]
    return failures


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("module")
    args = p.parse_args(argv)
    try:
        with open(args.module, "rb") as f:
            failures = check(f.read(), EXPORTS)
    except (OSError, ElfError, struct.error) as e:
        print("%s: %s" % (args.module, e), file=sys.stderr)
        return 1
    for f in failures:
        print("%s: %s" % (args.module, f), file=sys.stderr)
    if failures:
        return 1
    print("%s: exports %s and nothing else" % (args.module, ", ".join(EXPORTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
