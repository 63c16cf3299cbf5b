#!/usr/bin/env python3
"""Compares the frames two builds of the plug-in mapped (velkar_frame_dump's output folders).

Exactly, the default, for two 64-bit builds: every exposed frame (exposure and white balance only)
must match bit for bit. A mapped value must match bit for bit too, except where the film step
applied to that channel: there the film's powf of the two C libraries may differ by one unit in
the last place, and by no more. The film step applies where the case has a film and the exposed
value v gives 0 < v * 255 < 255 in single precision (the exposed frame is the film step's input).

With --relative-tolerance R, for two 32-bit builds, whose C libraries' powf (through the x87's
wider registers) part by more than one unit in the last place: every exposed and mapped value of
the second folder must lie within R times the magnitude of the first folder's value (NaN matching
NaN, an infinity only itself), as the 32-bit tests compare single-precision results.

Usage: compare_frames.py [--relative-tolerance R] FOLDER_A FOLDER_B
       compare_frames.py [--relative-tolerance R] --run OUTPUT_FOLDER [--linux-runner RUNNER]
                         LINUX_PROGRAM [EMULATOR...] WINDOWS_PROGRAM
The second form first runs both frame dumps, into OUTPUT_FOLDER/linux and OUTPUT_FOLDER/windows,
the Linux one through RUNNER if given, the Windows one on the frame the Linux one made (the test
scene's exp2f differs between the C libraries); a missing Linux program is an error, not a skip.
An emulator that exits with 77 says that this machine cannot run the Windows program (and why):
the comparison then exits with 77 as well, which the test reports as a skip.
Prints, for each case, what it found. The second form removes the frames again when the
comparison passes.
"""

import array
import os
import struct
import subprocess
import sys

MAX_REPORTED = 5


def read_cases(folder):
    path = os.path.join(folder, "cases.txt")
    try:
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError as e:
        raise SystemExit("compare_frames: cannot read %s: %s" % (path, e))
    return [(name, int(w), int(h), int(film)) for name, w, h, film in lines]


def read_bits(folder, name, count):
    path = os.path.join(folder, name)
    bits = array.array("I")
    with open(path, "rb") as f:
        bits.frombytes(f.read())
    if sys.byteorder != "little":
        bits.byteswap()
    if len(bits) != count:
        raise SystemExit("compare_frames: %s holds %d floats, expected %d" % (path, len(bits), count))
    return bits


def as_float(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def round_to_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def film_applies(exposed_bits):
    # The product of a float and 255 is exact in double precision; rounding it to single gives
    # what the plug-in's single-precision multiply gives.
    x = round_to_float(as_float(exposed_bits) * 255.0)
    return 0.0 < x < 255.0


def where(index, width):
    pixel, channel = divmod(index, 3)
    y, x = divmod(pixel, width)
    return "pixel (%d, %d) %s" % (x, y, "rgb"[channel])


def describe(what, index, width, a, b, note=""):
    return "%s %s%s: %r (0x%08x) against %r (0x%08x)" % (
        what, where(index, width), " (%s)" % note if note else "", as_float(a), a, as_float(b), b)


def compare_case(case, folder_a, folder_b):
    """Problems found (empty when the case passes) and its counts."""
    name, width, height, film = case
    count = width * height * 3
    problems = []
    exposed_a = read_bits(folder_a, name + ".exposed.raw", count)
    exposed_b = read_bits(folder_b, name + ".exposed.raw", count)
    for i in differing(exposed_a, exposed_b):
        problems.append(describe("exposed", i, width, exposed_a[i], exposed_b[i]))

    mapped_a = read_bits(folder_a, name + ".mapped.raw", count)
    mapped_b = read_bits(folder_b, name + ".mapped.raw", count)
    filmed = sum(1 for v in exposed_a if film_applies(v)) if film else 0
    one_ulp = 0
    for i in differing(mapped_a, mapped_b):
        a, b = mapped_a[i], mapped_b[i]
        same_sign = (a ^ b) & 0x80000000 == 0
        if film and film_applies(exposed_a[i]) and same_sign and abs(a - b) == 1:
            one_ulp += 1
            continue
        reason = "film step applies, differs by more than one unit in the last place" if (
            film and film_applies(exposed_a[i])) else "film step does not apply"
        problems.append(describe("mapped", i, width, a, b, reason))
    return problems, count, filmed, one_ulp


def differing(a, b, block=4096):
    """Indices where the two equally long arrays differ; equal blocks are passed over whole."""
    for start in range(0, len(a), block):
        if a[start:start + block] != b[start:start + block]:
            for i in range(start, min(start + block, len(a))):
                if a[i] != b[i]:
                    yield i


def ordered(bits):
    """The float's position on the number line as an integer, for counting units in the last place."""
    return bits if bits < 0x80000000 else -(bits & 0x7FFFFFFF)


class Tolerance:
    """Values within a relative tolerance of the reference, with the counts the report gives."""

    def __init__(self, relative):
        self.relative = relative
        self.values = self.within = self.beyond = 0
        self.worst = (0.0, 0, "")  # relative difference, units in the last place, where

    def compare(self, what, name, width, reference, other):
        problems = []
        self.values += len(reference)
        for i in differing(reference, other):
            a, b = reference[i], other[i]
            fa, fb = as_float(a), as_float(b)
            if fa != fa and fb != fb:
                continue
            difference = abs(fa - fb)
            finite = abs(fa) != float("inf") and abs(fb) != float("inf")
            # A NaN on one side makes the difference NaN, which no tolerance holds.
            if finite and difference <= abs(fa) * self.relative:
                self.within += 1
                # -0 against 0 differs in bits only.
                relative = difference / abs(fa) if difference else 0.0
                if relative > self.worst[0]:
                    self.worst = (relative, abs(ordered(a) - ordered(b)), "%s %s %s" % (name, what, where(i, width)))
                continue
            problems.append(describe(what, i, width, a, b))
        self.beyond += len(problems)
        return problems

    @property
    def equal(self):
        """Equal bit for bit, or NaN against NaN."""
        return self.values - self.within - self.beyond


def compare_case_within(case, folder_a, folder_b, tolerance):
    name, width, height, film = case
    count = width * height * 3
    equal, within = tolerance.equal, tolerance.within
    problems = []
    for what in ("exposed", "mapped"):
        reference = read_bits(folder_a, "%s.%s.raw" % (name, what), count)
        other = read_bits(folder_b, "%s.%s.raw" % (name, what), count)
        problems += tolerance.compare(what, name, width, reference, other)
    print("%-28s film %2d: %d values, %d equal, %d within the tolerance%s"
          % (name, film, 2 * count, tolerance.equal - equal, tolerance.within - within,
             ", %d beyond it" % len(problems) if problems else ""))
    return problems


def run(command):
    print("+ " + " ".join(command), flush=True)
    return subprocess.call(command)


CANNOT_RUN = 77


def main(argv):
    relative = None
    if len(argv) >= 2 and argv[0] == "--relative-tolerance":
        relative = float(argv[1])
        argv = argv[2:]
    ran = len(argv) >= 4 and argv[0] == "--run"
    if ran:
        # --run OUTPUT_FOLDER [--linux-runner RUNNER] LINUX_PROGRAM [EMULATOR...] WINDOWS_PROGRAM
        out, rest = argv[1], argv[2:]
        runner = []
        if len(rest) >= 2 and rest[0] == "--linux-runner":
            runner, rest = [rest[1]], rest[2:]
        if len(rest) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        linux, windows = rest[0], rest[1:]
        folder_a, folder_b = os.path.join(out, "linux"), os.path.join(out, "windows")
        if not os.path.isfile(linux):
            print("compare_frames: the Linux frame dump %s does not exist: build its preset first "
                  "(scripts/test builds x64 and x86 before the Windows presets) or point "
                  "VELKAR_X64_FRAME_DUMP or VELKAR_X86_FRAME_DUMP at it" % linux, file=sys.stderr)
            return 1
        for folder in (folder_a, folder_b):
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        if run(runner + [linux, folder_a]) != 0:
            print("compare_frames: the Linux frame dump failed", file=sys.stderr)
            return 1
        status = run(windows + [folder_b, "--scene", os.path.join(folder_a, "scene.raw")])
        if status == CANNOT_RUN:
            print("compare_frames: skipped: the Windows frame dump cannot run on this machine")
            return CANNOT_RUN
        if status != 0:
            print("compare_frames: the Windows frame dump failed", file=sys.stderr)
            return 1
    elif len(argv) == 2:
        folder_a, folder_b = argv
    else:
        print(__doc__, file=sys.stderr)
        return 2

    cases_a, cases_b = read_cases(folder_a), read_cases(folder_b)
    if cases_a != cases_b:
        print("compare_frames: the two folders hold different cases:\n  %s\n  %s" % (cases_a, cases_b),
              file=sys.stderr)
        return 1

    with open(os.path.join(folder_a, "scene.raw"), "rb") as a, open(os.path.join(folder_b, "scene.raw"), "rb") as b:
        if a.read() != b.read():
            print("compare_frames: the two builds mapped different frames (scene.raw differs)", file=sys.stderr)
            return 1

    failed = False
    total_one_ulp = 0
    tolerance = Tolerance(relative) if relative is not None else None
    for case in cases_a:
        if tolerance:
            problems = compare_case_within(case, folder_a, folder_b, tolerance)
        else:
            problems, count, filmed, one_ulp = compare_case(case, folder_a, folder_b)
            total_one_ulp += one_ulp
            print("%-28s film %2d: %d values, film step on %d, %d differ by one unit in the last place%s"
                  % (case[0], case[3], count, filmed, one_ulp,
                     ", %d other differences" % len(problems) if problems else ""))
        for p in problems[:MAX_REPORTED]:
            print("  " + p)
        if len(problems) > MAX_REPORTED:
            print("  ... and %d more" % (len(problems) - MAX_REPORTED))
        failed = failed or bool(problems)
    if tolerance:
        worst, ulps, at = tolerance.worst
        print("compare_frames: %d values compared (exposed and mapped), %d equal bit for bit, %d within "
              "the relative tolerance %g; the worst differs by %.3g of its value (%d units in the last "
              "place)%s" % (tolerance.values, tolerance.equal, tolerance.within, relative, worst, ulps,
                           ", at " + at if at else ""))
        if failed:
            print("compare_frames: FAILED: values differ beyond the relative tolerance")
            return 1
    else:
        if failed:
            print("compare_frames: FAILED: values differ beyond one unit in the last place of the film step")
            return 1
        print("compare_frames: %d values differ by one unit in the last place, all where the film step "
              "applies; every other value is equal bit for bit" % total_one_ulp)
    if ran:
        # About 160 MB of frames; they are kept only when they show a failure.
        for folder in (folder_a, folder_b):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
