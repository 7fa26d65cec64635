#!/usr/bin/env python3
"""Writes a compile database for Debian's clang-16 tools with one entry per source
file of the given folders.

The build compiles a module's files together in batches (unity files that include
them), so its exported database names the batches. This takes them apart again:
each file gets its batch's command and is parsed alone, so a file that leans on an
include of the file before it in its batch fails here. Clang parses the GCC build's
flags except a few, rewritten below.

Usage: source_units.py <build-dir> <out-dir> <folder>...
"""
import json
import os
import re
import shlex
import sys

# GCC-only flags clang refuses.
DROPPED = {"-fno-ipa-modref"}
# Clang 16 has the conditionally trivial special members that libstdc++ 12's
# <expected> needs, but announces an older concepts level, so the header would
# stay empty; and Boost 1.74 looks for clang's coroutines in a header libstdc++
# does not have. C++23 is still spelled c++2b. The compiler's own warnings are the
# GCC build's gate, not this one: only the checks' findings and errors count.
ADDED = ["-U__cpp_concepts", "-D__cpp_concepts=202002L", "-DBOOST_ASIO_HAS_CO_AWAIT=1"]
APPENDED = ["-Wno-everything"]
RENAMED = {"-std=c++23": "-std=c++2b"}
INCLUDED = re.compile(r'^#include "(.+)"$', re.M)


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def for_file(args, source):
    """The batch's command parsing `source` alone, with no object written."""
    out = args[:1] + ADDED
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = True
        elif arg not in DROPPED:
            out.append(RENAMED.get(arg, arg))
    return out + APPENDED + ["-c", source]


def main(build, out_dir, *folders):
    folders = tuple(os.path.abspath(f) + os.sep for f in folders)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = {}
    for entry in entries:
        sources = [entry["file"]]
        if os.sep + "Unity" + os.sep in entry["file"]:
            with open(entry["file"]) as f:
                sources = INCLUDED.findall(f.read())
        for source in sources:
            if source.startswith(folders) and source not in units:
                units[source] = {
                    "directory": entry["directory"],
                    "file": source,
                    "arguments": for_file(arguments(entry), source),
                }
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(sorted(units.values(), key=lambda u: u["file"]), f, indent=1)
    print(f"{len(units)} source files", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
