#!/usr/bin/env python3
"""Checks a built plug-in DLL as a file, without running it.

The 32-bit DLL cannot run on these machines, so what the host relies on before it calls any code
is read from the file itself: the machine, the exports and their ordinals, the entry point, the
resources, the import table, and the version word and string width of the build. The PE reader
here is the standard library's struct module and nothing else, so the check runs wherever the
build does.

Exit status 0 when every check holds; 1 with one line per failed check otherwise (a file that is
not a readable PE image fails as a whole, with the reason).
"""

import argparse
import re
import struct
import sys

MACHINES = {"x86-64": (0x8664, 0x20B, "PE32+"), "i386": (0x14C, 0x10B, "PE32")}

# The module's whole export table. The host finds the plug-in by the first four, at these
# ordinals; hosts and tools that read the table also expect the default constructor of
# VertexNormalsControl (its name in the Itanium C++ ABI that mingw-w64 uses). Nothing else.
REQUIRED_EXPORTS = {1: "LibDescription", 2: "LibNumberClasses", 3: "LibClassDesc", 4: "LibVersion",
                    5: "_ZN20VertexNormalsControlC1Ev"}

RT_DIALOG = 5
RT_STRING = 6
RESOURCE_TYPE_NAMES = {RT_DIALOG: "dialog", RT_STRING: "string table"}

IMAGE_FILE_DLL = 0x2000
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40
IMAGE_SCN_MEM_DISCARDABLE = 0x02000000
IMAGE_SCN_MEM_EXECUTE = 0x20000000

# Libraries every Windows program may import: the system's own and the C runtime.
SYSTEM_LIBRARY = re.compile(
    r"^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ntdll|msvcrt|ucrtbase|ws2_32"
    r"|api-ms-win-[a-z0-9-]+)\.dll$", re.IGNORECASE)
# The compiler's runtime DLLs, shipped beside the programs (a C++ exception crosses module
# borders only when every module shares them).
COMPILER_RUNTIME = re.compile(r"^(libstdc\+\+-6|libgcc_s_(seh|dw2)-1|libwinpthread-1)\.dll$", re.IGNORECASE)


def utf16(units):
    """A resource name as Windows holds it: any 16-bit units, a lone surrogate half included."""
    return units.decode("utf-16-le", "surrogatepass")


def one_line(text):
    """The text with every character that is not printable written as its escape: a name read from
    a damaged file may hold a line break, a control character or a lone surrogate, and each
    reason must stay one line that any terminal can show."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


class PeError(Exception):
    """The file is not a PE image this reader can follow (damaged, truncated, another format)."""


class Pe:
    def __init__(self, data):
        self.data = data
        if self.u16(0, "DOS header") != 0x5A4D:
            raise PeError("no MZ signature: not a Windows module")
        pe = self.u32(0x3C, "DOS header")
        if self.bytes(pe, 4, "PE signature") != b"PE\0\0":
            raise PeError("no PE signature at offset 0x%x" % pe)
        (self.machine, sections, _, symbols_at, symbol_count, opt_size,
         self.characteristics) = self.unpack("<HHIIIHH", pe + 4, "COFF header")
        opt = pe + 24
        self.magic = self.u16(opt, "optional header")
        if self.magic == 0x10B:
            dirs_at, count_at = 96, 92
        elif self.magic == 0x20B:
            dirs_at, count_at = 112, 108
        else:
            raise PeError("unknown optional header magic 0x%x" % self.magic)
        if opt_size < dirs_at:
            raise PeError("optional header too short (%d bytes)" % opt_size)
        self.entry_point = self.u32(opt + 16, "optional header")
        dir_count = self.u32(opt + count_at, "optional header")
        self.directories = []
        for i in range(min(dir_count, 16, (opt_size - dirs_at) // 8)):
            self.directories.append(self.unpack("<II", opt + dirs_at + 8 * i, "data directories"))
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            raw = self.bytes(table + 40 * i, 40, "section table")
            name = raw[:8].rstrip(b"\0").decode("latin-1")
            vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", raw, 8)
            flags = struct.unpack_from("<I", raw, 36)[0]
            self.sections.append((name, va, max(vsize, raw_size), raw_ptr, raw_size, flags))
            # Every byte the headers promise must be there, even in sections nothing here reads.
            self.bytes(raw_ptr, raw_size, "section %s" % name)
        if symbols_at:
            strings_at = symbols_at + 18 * symbol_count
            self.bytes(strings_at, self.u32(strings_at, "symbol string table"), "symbol string table")

    # Bounds-checked reads: a short file names the part it lacks instead of raising IndexError.
    def bytes(self, offset, size, what):
        if offset < 0 or offset + size > len(self.data):
            raise PeError("%s at offset 0x%x runs past the end of the file (%d bytes): truncated?"
                          % (what, offset, len(self.data)))
        return self.data[offset:offset + size]

    def unpack(self, fmt, offset, what):
        return struct.unpack(fmt, self.bytes(offset, struct.calcsize(fmt), what))

    def u16(self, offset, what):
        return self.unpack("<H", offset, what)[0]

    def u32(self, offset, what):
        return self.unpack("<I", offset, what)[0]

    def section_of(self, rva):
        for s in self.sections:
            if s[1] <= rva < s[1] + s[2]:
                return s
        return None

    def offset(self, rva, what):
        s = self.section_of(rva)
        if s is None or rva - s[1] >= s[4]:
            raise PeError("%s at RVA 0x%x lies in no section's file data" % (what, rva))
        return s[3] + rva - s[1]

    def read(self, rva, size, what):
        return self.bytes(self.offset(rva, what), size, what)

    def cstring(self, rva, what):
        start = self.offset(rva, what)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError("%s at RVA 0x%x is not terminated before the end of the file" % (what, rva))
        return self.data[start:end].decode("latin-1")

    def directory(self, index):
        if index >= len(self.directories):
            return 0, 0
        return self.directories[index]

    def exports(self):
        """[(ordinal, name, rva)] for the named exports."""
        rva, size = self.directory(0)
        if not rva:
            return []
        (_, _, _, _, _, base, nfunc, nnames, funcs, names,
         ordinals) = self.unpack("<IIHHIIIIIII", self.offset(rva, "export directory"), "export directory")
        result = []
        for i in range(nnames):
            name = self.cstring(self.u32(self.offset(names + 4 * i, "export names"), "export names"), "export name")
            index = self.u16(self.offset(ordinals + 2 * i, "export ordinals"), "export ordinals")
            if index >= nfunc:
                raise PeError("export %s has function index %d of %d" % (name, index, nfunc))
            target = self.u32(self.offset(funcs + 4 * index, "export addresses"), "export addresses")
            result.append((base + index, name, target))
        return result

    def export_ordinals(self):
        """The ordinals of the export address table's entries, named or not."""
        rva, _ = self.directory(0)
        if not rva:
            return []
        base, nfunc, _, funcs = self.unpack("<16xIIII", self.offset(rva, "export directory"), "export directory")
        return [base + i for i in range(nfunc)
                if self.u32(self.offset(funcs + 4 * i, "export addresses"), "export addresses")]

    def imports(self):
        """The names of the imported libraries, in the table's order."""
        rva, _ = self.directory(1)
        result = []
        while rva:
            lookup, _, _, name, first = self.unpack("<IIIII", self.offset(rva, "import table"), "import table")
            if not (lookup or name or first):
                break
            result.append(self.cstring(name, "import name"))
            rva += 20
        return result

    def resources(self):
        """{(type, name, language): bytes}; type and name are ints or strings."""
        root, _ = self.directory(2)
        found = {}
        if not root:
            return found

        def walk(offset, path):
            at = self.offset(root + offset, "resource directory")
            named, ids = self.unpack("<HH", at + 12, "resource directory")
            for i in range(named + ids):
                key, target = self.unpack("<II", at + 16 + 8 * i, "resource directory entry")
                if key & 0x80000000:
                    name_at = self.offset(root + (key & 0x7FFFFFFF), "resource name")
                    length = self.u16(name_at, "resource name")
                    key = utf16(self.bytes(name_at + 2, 2 * length, "resource name"))
                if target & 0x80000000:
                    if len(path) == 2:
                        raise PeError("resource directory nested deeper than type/name/language")
                    walk(target & 0x7FFFFFFF, path + (key,))
                else:
                    if len(path) != 2:
                        raise PeError("resource data at level %d of the directory" % len(path))
                    data_rva, size = self.unpack("<II", self.offset(root + target, "resource entry"),
                                                 "resource entry")
                    found[path + (key,)] = self.read(data_rva, size, "resource data")

        walk(0, ())
        return found

    def data_sections(self):
        """Bytes of the sections that hold the module's constant and initialised data."""
        for name, _, _, ptr, size, flags in self.sections:
            if name == ".rsrc" or flags & (IMAGE_SCN_MEM_DISCARDABLE | IMAGE_SCN_CNT_CODE):
                continue
            if flags & IMAGE_SCN_CNT_INITIALIZED_DATA:
                yield self.bytes(ptr, size, "section " + name)


def read_res(data):
    """The entries of a compiled resource file (.res), keyed as Pe.resources() keys them."""
    def name_or_id(at):
        if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
            return struct.unpack_from("<H", data, at + 2)[0], at + 4
        end = at
        while struct.unpack_from("<H", data, end)[0]:
            end += 2
        return utf16(data[at:end]), end + 2

    entries, at = {}, 0
    try:
        while at + 8 <= len(data):
            size, header = struct.unpack_from("<II", data, at)
            if header < 24:  # a header too short to hold its fixed fields would never advance
                raise PeError("resource file entry at 0x%x has a header of %d bytes" % (at, header))
            rtype, p = name_or_id(at + 8)
            name, p = name_or_id(p)
            p = (p + 3) & ~3
            language = struct.unpack_from("<H", data, p + 6)[0]
            body = data[at + header:at + header + size]
            if len(body) != size:
                raise PeError("resource file entry at 0x%x runs past its end" % at)
            if not (rtype == 0 and size == 0):  # the leading empty entry that marks a .res file
                entries[(rtype, name, language)] = body
            at = (at + header + size + 3) & ~3
    except struct.error:
        raise PeError("resource file entry at 0x%x runs past its end" % at)
    return entries


def describe(key):
    rtype, name, language = key
    return "%s %s (language %s)" % (RESOURCE_TYPE_NAMES.get(rtype, "type %s" % rtype), name, language)


def version_word(code):
    """The constant a `return CONSTANT;` function answers, read from its machine code.

    Optimised builds compile it to mov eax, imm32; ret, unoptimised ones wrap that in the frame
    pointer's push and pop; anything else is not a constant this reader trusts."""
    m = re.match(rb"(?:\x55(?:\x48)?\x89\xe5)?\xb8(.{4})(?:\x5d)?\xc3", code, re.DOTALL)
    return struct.unpack("<I", m.group(1))[0] if m else None


def check(pe, args):
    failures = []
    fail = failures.append

    machine, magic, kind = MACHINES[args.machine]
    if pe.machine != machine or pe.magic != magic:
        fail("machine 0x%x with optional header 0x%x, expected %s %s" % (pe.machine, pe.magic, kind, args.machine))
    if not pe.characteristics & IMAGE_FILE_DLL:
        fail("the file is not marked as a DLL")
    entry = pe.section_of(pe.entry_point) if pe.entry_point else None
    if not entry or not entry[5] & IMAGE_SCN_MEM_EXECUTE:
        fail("no entry point in executable code (AddressOfEntryPoint 0x%x)" % pe.entry_point)

    exports = pe.exports()
    by_ordinal = {ordinal: (name, rva) for ordinal, name, rva in exports}
    for ordinal, name in REQUIRED_EXPORTS.items():
        got = by_ordinal.get(ordinal, (None,))[0]
        if got != name:
            fail("ordinal %d exports %s, expected %s" % (ordinal, got or "nothing", name))
    low = [o for o in by_ordinal if o < 1]
    if low:
        fail("exports below ordinal 1: %s" % low)
    named = {(o, n) for o, n, _ in exports}
    for ordinal, name in sorted(named):
        wanted = REQUIRED_EXPORTS.get(ordinal)
        if wanted is None or (wanted != name and (ordinal, wanted) in named):
            fail("exports %s at ordinal %d, which does not belong in its export table" % (name, ordinal))
    for ordinal in sorted(set(pe.export_ordinals()) - {o for o, _ in named}):
        fail("exports ordinal %d without a name" % ordinal)

    version = None
    if "LibVersion" in (name for _, name, _ in exports):
        rva = next(r for _, n, r in exports if n == "LibVersion")
        version = version_word(pe.read(rva, 16, "LibVersion's code"))
        if version is None:
            fail("LibVersion's code is not a plain constant return: %s" % pe.read(rva, 16, "code").hex())
        elif version != args.version:
            fail("LibVersion answers 0x%08X, expected 0x%08X" % (version, args.version))

    imports = pe.imports()
    host = [n for n in imports if not SYSTEM_LIBRARY.match(n) and not COMPILER_RUNTIME.match(n)]
    wanted = [n.lower() for n in args.host_libraries]
    missing = [n for n in args.host_libraries if n.lower() not in (h.lower() for h in host)]
    foreign = [n for n in host if n.lower() not in wanted]
    if missing:
        fail("imports none of %s" % ", ".join(missing))
    if foreign:
        fail("imports %s, which is neither a host library, the system's, nor the compiler runtime"
             % ", ".join(foreign))

    expected = {k: v for k, v in args.res.items() if k[0] in RESOURCE_TYPE_NAMES}
    if (RT_DIALOG, args.dialog, args.language) not in expected or not any(
            k[0] == RT_STRING and k[2] == args.language for k in expected):
        fail("the compiled resource file holds no dialog %d and string table in language %d"
             % (args.dialog, args.language))
    actual = {k: v for k, v in pe.resources().items() if k[0] in RESOURCE_TYPE_NAMES}
    for key in sorted(expected, key=str):
        if key not in actual:
            fail("no %s in .rsrc" % describe(key))
        elif actual[key] != expected[key]:
            diff = next(i for i in range(max(len(actual[key]), len(expected[key])))
                        if actual[key][i:i + 1] != expected[key][i:i + 1])
            fail("%s differs from the compiled script at byte %d (%d bytes in .rsrc, %d compiled)"
                 % (describe(key), diff, len(actual[key]), len(expected[key])))
    for key in sorted(set(actual) - set(expected), key=str):
        fail("%s in .rsrc is not in the compiled script" % describe(key))

    data = list(pe.data_sections())
    wide = {"wide": True, "narrow": False}[args.strings]
    for text in args.text:
        forms = {True: text.encode("utf-16-le") + b"\0\0", False: text.encode("latin-1") + b"\0"}
        if not any(forms[wide] in d for d in data):
            fail("%r not found as a %s string in the module's data" % (text, args.strings))
        if any(forms[not wide] in d for d in data):
            fail("%r found as a %s string in the module's data, expected %s only"
                 % (text, "narrow" if wide else "wide", args.strings))

    return failures, exports, imports, version


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("dll")
    p.add_argument("--machine", choices=sorted(MACHINES), required=True)
    p.add_argument("--res", required=True, help="resource file the script compiles to (.res)")
    p.add_argument("--dialog", type=int, default=101)
    p.add_argument("--language", type=int, default=1026)
    p.add_argument("--version", type=lambda s: int(s, 0), required=True, help="LibVersion's word")
    p.add_argument("--strings", choices=("wide", "narrow"), required=True, help="host string width")
    p.add_argument("--text", action="append", default=[], help="a host string the module holds")
    p.add_argument("--host-libraries", type=lambda s: s.split(","), required=True,
                   help="comma-separated: the host and renderer libraries the module must import")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        with open(args.res, "rb") as f:
            args.res = read_res(f.read())
        with open(args.dll, "rb") as f:
            pe = Pe(f.read())
        failures, exports, imports, version = check(pe, args)
    except (OSError, PeError) as e:
        print(one_line("%s: %s" % (args.dll, e)), file=sys.stderr)
        return 1
    for f in failures:
        print(one_line("%s: %s" % (args.dll, f)), file=sys.stderr)
    if failures:
        return 1
    print(one_line("%s: %s %s, exports %s and nothing else, imports %s, version 0x%08X, %s strings: as required"
                   % (args.dll, MACHINES[args.machine][2], args.machine,
                      ", ".join("%d %s" % (o, n) for o, n in sorted(REQUIRED_EXPORTS.items())),
                      ", ".join(imports), version, args.strings)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
