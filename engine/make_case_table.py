#!/usr/bin/env python3
"""Writes the case tables of unicode_case.cpp from Debian's Unicode data (package unicode-data).

Usage: make_case_table.py CaseFolding.txt UnicodeData.txt OUTPUT.h

The table is made on the build machine for every target, the Windows cross build included, so
that every updater compares names by the same Unicode version.
"""
import sys


def code_point(text):
    return int(text, 16)


def simple_case_folding(path):
    """Status C (common) and S (simple) of CaseFolding.txt: one code point to one."""
    mappings = {}
    version = "unknown"
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("# CaseFolding-"):
                version = line[len("# CaseFolding-"):].strip().removesuffix(".txt")
            fields = [field.strip() for field in line.split("#", 1)[0].split(";")]
            if len(fields) >= 3 and fields[1] in ("C", "S"):
                mappings[code_point(fields[0])] = code_point(fields[2])
    return mappings, version


def simple_upper_case(path):
    """Field 12 of UnicodeData.txt: the simple uppercase mapping."""
    mappings = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split(";")
            if len(fields) >= 13 and fields[12]:
                mappings[code_point(fields[0])] = code_point(fields[12])
    return mappings


def table(name, mappings):
    rows = ["    {0x%04X, 0x%04X}," % (source, target) for source, target in sorted(mappings.items())]
    return "inline constexpr CaseMapping %s[] = {\n%s\n};\n" % (name, "\n".join(rows))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folding, version = simple_case_folding(sys.argv[1])
    upper = simple_upper_case(sys.argv[2])
    if not folding or not upper:
        sys.exit("make_case_table.py: no case mappings found in %s or %s" % tuple(sys.argv[1:3]))
    text = (
        "// Made by engine/make_case_table.py from Unicode %s; do not edit.\n"
        "#pragma once\n\n"
        "struct CaseMapping {\n  char32_t from;\n  char32_t to;\n};\n\n"
        "inline constexpr const char* kCaseTableUnicodeVersion = \"%s\";\n\n" % (version, version)
        + table("kSimpleCaseFolding", folding)
        + "\n"
        + table("kSimpleUpperCase", upper)
    )
    with open(sys.argv[3], "w", encoding="utf-8") as output:
        output.write(text)


main()
