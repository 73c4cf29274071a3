#!/usr/bin/env python3
"""Checks that no compile line and no generated source of a build names the
checkout's or the build's folder where the compiler cache cannot map it to a
relative one, so that a checkout in another folder reuses the cache.

Usage: check_compile_paths.py BUILD_DIR SOURCE_DIR
Looks at BUILD_DIR/compile_commands.json: the values of -D, -U, -include,
-imacros and -W<x>, options, and the text of every compiled source that lies
in the build folder, except the sources generated to hold the folders.
Exit status 0 when none names a folder, 1 when one does (each is printed).
"""
import json
import os
import shlex
import sys

# Generated sources whose purpose is to hold the folders, for the test
# programs to find them at run time.
HOLDERS = {"libs/test_support/build_paths_values.cpp", "standins/servers/httpserver/ftp_server_script.cpp"}
VALUE_OPTIONS = ("-D", "-U", "-include", "-imacros")


def option_values(args):
    """The option values of a command that the cache hashes as written."""
    i = 0
    while i < len(args):
        arg = args[i]
        for option in VALUE_OPTIONS:
            if arg == option and i + 1 < len(args):
                i += 1
                yield arg + " " + args[i]
                break
            if arg.startswith(option) and arg != option:
                yield arg
                break
        else:
            if arg.startswith("-W") and "," in arg:
                yield arg
        i += 1


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = (os.path.realpath(p) for p in sys.argv[1:])
    folders = {build, source, sys.argv[1].rstrip("/"), sys.argv[2].rstrip("/")}
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    faults = []
    for entry in entries:
        for value in option_values(shlex.split(entry["command"])):
            if any(folder in value for folder in folders):
                faults.append(f"{entry['file']}: {value}")
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(build + os.sep):
            continue
        if os.path.relpath(path, build) in HOLDERS or not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if any(folder in text for folder in folders):
            faults.append(f"{path}: its text names the checkout's or the build's folder")
    for fault in faults:
        print(fault)
    if not entries:
        print("no compile commands")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
