#!/usr/bin/env python3
"""Writes filmcurves/film_curve_table.cpp, the built-in film response curves, from film-levels.tsv.

Usage: gen_film_table.py FILM_LEVELS_TSV OUTPUT_CPP

film-levels.tsv holds the 8-bit levels n of curves 1..70 (one row per curve and channel, in the
order R, G, B). The stored value is n/255, except for curve 66 ("Optura981111 BW"), whose levels
are linear-light levels and are stored gamma-encoded as (n/255)^(1/2.2). Curve 0 ("Neutral") is
not in the file: it is (16 i / 4095)^(1/2.2), sampled like a 4096-entry table at every 16th entry.

Every value is written as its six-significant-digit decimal ('%.6g') with an 'f' suffix, so both
builds compile the same float from the same text. The output depends on nothing but the input
file's contents: running it twice gives the same bytes.
"""

import sys

NUM_CURVES = 71
SAMPLES = 256
CHANNELS = ("R", "G", "B")
GAMMA = 2.2
GAMMA_ENCODED_CURVE = 66
FIRST_BW_CURVE = 53


class TableError(Exception):
    pass


def read_levels(path):
    """Returns {index: (name, [levels R, levels G, levels B])} for curves 1..70."""
    with open(path, "r", encoding="ascii", newline="") as f:
        lines = f.read().splitlines()
    if not lines:
        raise TableError("%s: empty file" % path)
    header = lines[0].split("\t")
    expected_header = ["index", "name", "channel"] + ["n%d" % i for i in range(SAMPLES)]
    if header != expected_header:
        raise TableError("%s: unexpected header line" % path)
    rows = [line for line in lines[1:] if line.strip()]
    if len(rows) != (NUM_CURVES - 1) * len(CHANNELS):
        raise TableError("%s: expected %d rows, found %d"
                         % (path, (NUM_CURVES - 1) * len(CHANNELS), len(rows)))
    curves = {}
    for row_number, line in enumerate(rows):
        fields = line.split("\t")
        if len(fields) != 3 + SAMPLES:
            raise TableError("%s: row %d has %d fields" % (path, row_number + 2, len(fields)))
        index = int(fields[0])
        name = fields[1]
        channel = fields[2]
        expected_index = 1 + row_number // len(CHANNELS)
        expected_channel = CHANNELS[row_number % len(CHANNELS)]
        if index != expected_index or channel != expected_channel:
            raise TableError("%s: row %d is curve %d %s, expected curve %d %s"
                             % (path, row_number + 2, index, channel, expected_index, expected_channel))
        levels = [int(v) for v in fields[3:]]
        for i, n in enumerate(levels):
            if not 0 <= n <= 255:
                raise TableError("curve %d %s sample %d: level %d out of 0..255" % (index, channel, i, n))
        if channel == "R":
            if not name or '"' in name or "\\" in name or not name.isascii():
                raise TableError("curve %d: name %r cannot be written as is" % (index, name))
            curves[index] = (name, [levels])
        else:
            if curves[index][0] != name:
                raise TableError("curve %d: channels carry different names" % index)
            curves[index][1].append(levels)
    return curves


def build_table(levels_path):
    """Returns a list of 71 entries (name, flag, [3 channels of 256 floats])."""
    curves = read_levels(levels_path)
    neutral = [(16.0 * i / 4095.0) ** (1.0 / GAMMA) for i in range(SAMPLES)]
    table = [("Neutral", False, [list(neutral), list(neutral), list(neutral)])]
    for index in range(1, NUM_CURVES):
        name, channels = curves[index]
        if index == GAMMA_ENCODED_CURVE:
            values = [[(n / 255.0) ** (1.0 / GAMMA) for n in ch] for ch in channels]
        else:
            values = [[n / 255.0 for n in ch] for ch in channels]
        table.append((name, name.endswith(" BW"), values))
    for index, (name, flag, _) in enumerate(table):
        if flag != (index >= FIRST_BW_CURVE):
            raise TableError("curve %d (%s): black-and-white flag %s does not fit its place"
                             % (index, name, flag))
    return table


def format_value(v):
    text = "%.6g" % v
    if text in ("0", "1"):
        text += ".0"
    return text + "f"


def check_known_values(table):
    """A few values whose six-digit form is known; a mistake in the rules shows here first."""
    def six(curve, channel, sample):
        return "%.6g" % table[curve][2][channel][sample]

    known = [
        ((1, 0, 16), "0.333333"), ((1, 1, 16), "0.337255"), ((1, 2, 16), "0.294118"),
        ((0, 0, 0), "0"), ((0, 0, 1), "0.0804255"), ((0, 0, 2), "0.110211"), ((0, 0, 3), "0.132516"),
        ((0, 0, 254), "0.996552"), ((0, 0, 255), "0.998333"),
        ((66, 0, 0), "0"), ((66, 0, 1), "0.110395"), ((66, 0, 2), "0.167429"), ((66, 0, 245), "1"),
        ((70, 0, 16), "0.054902"), ((70, 0, 64), "0.219608"), ((70, 0, 128), "0.45098"),
        ((70, 0, 192), "0.686275"), ((70, 0, 255), "0.992157"),
    ]
    for (curve, channel, sample), expected in known:
        got = six(curve, channel, sample)
        if got != expected:
            raise TableError("curve %d channel %d sample %d is %s, expected %s"
                             % (curve, channel, sample, got, expected))


def render(table):
    out = []
    out.append("// Built-in film response curves: 71 curves x 3 channels x 256 samples.")
    out.append("// GENERATED by tools/gen_film_table.py from shared/data/film-response/film-levels.tsv (the")
    out.append("// 8-bit levels of curves 1..70; curve 0 is computed). Do not edit by hand: change the data or")
    out.append("// the generator and rerun, from the project root:")
    out.append("//   python3 tools/gen_film_table.py ../shared/data/film-response/film-levels.tsv filmcurves/film_curve_table.cpp")
    out.append("")
    out.append('#include "filmcurves/film_curve_table.h"')
    out.append("")
    out.append("const FilmCurveTableEntry kFilmCurveTable[kNumFilmCurves] = {")
    per_line = 8
    for index, (name, flag, channels) in enumerate(table):
        out.append("    // %d" % index)
        out.append('    {"%s", %s, {' % (name, "true" if flag else "false"))
        for channel in channels:
            out.append("        {")
            for start in range(0, SAMPLES, per_line):
                chunk = channel[start:start + per_line]
                out.append("            " + ", ".join(format_value(v) for v in chunk) + ",")
            out.append("        },")
        out.append("    }},")
    out.append("};")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: %s FILM_LEVELS_TSV OUTPUT_CPP\n" % argv[0])
        return 2
    levels_path, output_path = argv[1], argv[2]
    try:
        table = build_table(levels_path)
        check_known_values(table)
    except (OSError, ValueError, TableError) as e:
        sys.stderr.write("gen_film_table: %s\n" % e)
        return 1
    text = render(table)
    with open(output_path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
