#!/usr/bin/env python3
"""Compares the frames two builds of the plug-in mapped (velkar_frame_dump's output folders).

Every exposed frame (exposure and white balance only) must match bit for bit. A mapped value
must match bit for bit too, except where the film step applied to that channel: there the film's
powf of the two C libraries may differ by one unit in the last place, and by no more. The film
step applies where the case has a film and the exposed value v gives 0 < v * 255 < 255 in single
precision (the exposed frame is the film step's input).

Usage: compare_frames.py FOLDER_A FOLDER_B
       compare_frames.py --run OUTPUT_FOLDER X64_PROGRAM [EMULATOR...] WIN64_PROGRAM
The second form first runs both frame dumps, into OUTPUT_FOLDER/x64 and OUTPUT_FOLDER/win64, the
Windows one on the frame the x64 one made (the test scene's exp2f differs between the C
libraries); a missing x64 program is an error, not a skip.
Prints, for each case, how many values differ by one unit in the last place. The second form
removes the frames again when the comparison passes.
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


def compare_case(case, folder_a, folder_b):
    """Problems found (empty when the case passes) and its counts."""
    name, width, height, film = case
    count = width * height * 3
    problems = []
    exposed_a = read_bits(folder_a, name + ".exposed.raw", count)
    exposed_b = read_bits(folder_b, name + ".exposed.raw", count)
    if exposed_a != exposed_b:
        for i in (i for i in range(count) if exposed_a[i] != exposed_b[i]):
            problems.append("exposed %s: %r (0x%08x) against %r (0x%08x)" % (
                where(i, width), as_float(exposed_a[i]), exposed_a[i], as_float(exposed_b[i]), exposed_b[i]))

    mapped_a = read_bits(folder_a, name + ".mapped.raw", count)
    mapped_b = read_bits(folder_b, name + ".mapped.raw", count)
    filmed = sum(1 for v in exposed_a if film_applies(v)) if film else 0
    one_ulp = 0
    if mapped_a != mapped_b:
        for i in (i for i in range(count) if mapped_a[i] != mapped_b[i]):
            a, b = mapped_a[i], mapped_b[i]
            same_sign = (a ^ b) & 0x80000000 == 0
            if film and film_applies(exposed_a[i]) and same_sign and abs(a - b) == 1:
                one_ulp += 1
                continue
            reason = "film step applies, differs by more than one unit in the last place" if (
                film and film_applies(exposed_a[i])) else "film step does not apply"
            problems.append("mapped %s (%s): %r (0x%08x) against %r (0x%08x)" % (
                where(i, width), reason, as_float(a), a, as_float(b), b))
    return problems, count, filmed, one_ulp


def run(command):
    print("+ " + " ".join(command), flush=True)
    return subprocess.call(command) == 0


def main(argv):
    ran = len(argv) >= 5 and argv[0] == "--run"
    if ran:
        # --run OUTPUT_FOLDER X64_PROGRAM [EMULATOR...] WIN64_PROGRAM
        out, x64, win64 = argv[1], argv[2], argv[3:]
        folder_a, folder_b = os.path.join(out, "x64"), os.path.join(out, "win64")
        if not os.path.isfile(x64):
            print("compare_frames: the x64 frame dump %s does not exist: build the x64 preset first "
                  "(scripts/test builds it before win64) or point VELKAR_X64_FRAME_DUMP at it" % x64,
                  file=sys.stderr)
            return 1
        for folder in (folder_a, folder_b):
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        if not run([x64, folder_a]) or not run(win64 + [folder_b, "--scene", os.path.join(folder_a, "scene.raw")]):
            print("compare_frames: a frame dump failed", file=sys.stderr)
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
    for case in cases_a:
        problems, count, filmed, one_ulp = compare_case(case, folder_a, folder_b)
        total_one_ulp += one_ulp
        print("%-28s film %2d: %d values, film step on %d, %d differ by one unit in the last place%s"
              % (case[0], case[3], count, filmed, one_ulp, ", %d other differences" % len(problems) if problems else ""))
        for p in problems[:MAX_REPORTED]:
            print("  " + p)
        if len(problems) > MAX_REPORTED:
            print("  ... and %d more" % (len(problems) - MAX_REPORTED))
        failed = failed or bool(problems)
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
