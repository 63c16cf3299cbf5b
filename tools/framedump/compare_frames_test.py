#!/usr/bin/env python3
"""Checks that compare_frames.py refuses what it must refuse, on small frames written here.

Each case writes a one-case pair of folders whose second frame may differ from the first in one
value, and states whether the exact comparison and the comparison within a relative tolerance of
4e-7 pass. Then the --run form: a missing Linux frame dump fails, and a Windows side whose runner
exits with 77 (this machine cannot run it) gives 77, not a pass.
"""

import contextlib
import io
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_frames  # noqa: E402

NAN = float("nan")
INF = float("inf")
# The first value is the one that differs; the exposed value 0.5 puts it under the film step.
FRAME = [1.0, 2.0, 0.0, NAN, INF, 3.0]


def bits(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def one_up(f, units=1):
    return compare_frames.as_float(bits(f) + units)


# (what, mapped value in the first frame, in the second, film, exact passes, tolerance passes)
CASES = [
    ("equal", 1.0, 1.0, 48, True, True),
    ("one unit under the film step", 1.0, one_up(1.0), 48, True, True),
    ("one unit without a film", 1.0, one_up(1.0), 0, False, True),
    ("two units under the film step", 1.0, one_up(1.0, 2), 48, False, True),
    ("three units: 3.6e-7 of the value", 1.0, one_up(1.0, 3), 48, False, True),
    ("four units: 4.8e-7 of the value", 1.0, one_up(1.0, 4), 48, False, False),
    ("other sign", 1.0, -1.0, 48, False, False),
    ("NaN against a number", 1.0, NAN, 48, False, False),
    ("infinity against a number", 1.0, INF, 48, False, False),
    # Other bits, no difference in value: no relative difference to divide out.
    ("-0 against 0", 0.0, -0.0, 0, False, True),
]


def write_folder(folder, mapped, film):
    os.makedirs(folder)
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("c %d 1 %d\n" % (len(FRAME) // 3, film))
    for name, values in (("scene.raw", FRAME), ("c.exposed.raw", [0.5] + FRAME[1:]), ("c.mapped.raw", mapped)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"".join(struct.pack("<f", v) for v in values))


def compare(argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        status = compare_frames.main(argv)
    return status, out.getvalue()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for n, (what, reference, value, film, exact, within) in enumerate(CASES):
            a, b = os.path.join(tmp, "%d-a" % n), os.path.join(tmp, "%d-b" % n)
            write_folder(a, [reference] + FRAME[1:], film)
            write_folder(b, [value] + FRAME[1:], film)
            for mode, options, expected in (("exact", [], exact),
                                            ("within 4e-7", ["--relative-tolerance", "4e-7"], within)):
                status, said = compare(options + [a, b])
                if (status == 0) != expected:
                    failures.append("%s, %s: exit %d, expected %s\n%s" % (
                        what, mode, status, "a pass" if expected else "a failure", said))

        missing = os.path.join(tmp, "no-frame-dump")
        status, said = compare(["--run", os.path.join(tmp, "run1"), missing, sys.executable])
        if status != 1 or "does not exist" not in said:
            failures.append("a missing Linux frame dump: exit %d, expected 1\n%s" % (status, said))

        # A Linux frame dump that writes the frames, and a runner that cannot run the Windows one.
        linux = os.path.join(tmp, "linux_dump.py")
        with open(linux, "w") as f:
            f.write("import shutil, sys\nshutil.copytree(%r, sys.argv[1], dirs_exist_ok=True)\n"
                    % os.path.join(tmp, "0-a"))
        cannot = os.path.join(tmp, "cannot_run.py")
        with open(cannot, "w") as f:
            f.write("import sys\nprint('this machine cannot run it')\nsys.exit(77)\n")
        status, said = compare(["--relative-tolerance", "4e-7", "--run", os.path.join(tmp, "run2"),
                                "--linux-runner", sys.executable, linux, sys.executable, cannot, "dump.exe"])
        if status != 77:
            failures.append("a Windows side that cannot run: exit %d, expected 77\n%s" % (status, said))

    for f in failures:
        print("FAILED: " + f)
    print("compare_frames_test: %d of %d checks failed" % (len(failures), 2 * len(CASES) + 2))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
