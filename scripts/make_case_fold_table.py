#!/usr/bin/env python3
"""Writes engine/names/case_fold_table.h, Unicode's simple case folding as ranges.

    python3 scripts/make_case_fold_table.py [/usr/share/unicode/CaseFolding.txt]

The data file comes with Debian's unicode-data package; only this script needs
it, the build uses the table it writes.
"""
import pathlib
import sys

source = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/CaseFolding.txt"
version = "unknown"
folds = {}
with open(source, encoding="utf-8") as data:
    for line in data:
        if line.startswith("# CaseFolding-"):
            version = line[len("# CaseFolding-"):].strip().removesuffix(".txt")
        fields = [f.strip() for f in line.split("#")[0].split(";")]
        # C and S together are the simple folding: one code point to one.
        if len(fields) >= 3 and fields[1] in ("C", "S"):
            folds[int(fields[0], 16)] = int(fields[2], 16)

# Runs of code points, every one or every other, that move by the same amount.
runs = []
for code in sorted(folds):
    delta = folds[code] - code
    if runs:
        first, last, run_delta, stride = runs[-1]
        step = code - last
        if run_delta == delta and (stride == 0 and step in (1, 2) or stride == step):
            runs[-1] = (first, code, delta, step)
            continue
    runs.append((code, code, delta, 0))

lines = [
    f"// Unicode {version} simple case folding (status C and S), written by",
    "// scripts/make_case_fold_table.py from the Unicode data file CaseFolding.txt.",
    "// Each run folds first, first + stride, ... up to last by adding delta.",
    "#pragma once",
    "",
    "#include <cstdint>",
    "",
    "struct CaseFoldRun {",
    "    std::uint32_t first;",
    "    std::uint32_t last;",
    "    std::int32_t delta;",
    "    std::uint32_t stride;",
    "};",
    "",
    "constexpr CaseFoldRun kCaseFoldRuns[] = {",
]
for first, last, delta, stride in runs:
    lines.append(f"    {{ 0x{first:05X}, 0x{last:05X}, {delta}, {max(stride, 1)} }},")
lines += ["};", ""]
target = pathlib.Path(__file__).resolve().parent.parent / "engine" / "names" / "case_fold_table.h"
target.write_text("\n".join(lines))
print(f"{target}: {len(runs)} runs for {len(folds)} code points")
