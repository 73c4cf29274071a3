#!/usr/bin/env python3
"""Checks that every #include "..." of the repository's C++ sources and every
target that a CMakeLists.txt links follow the allowed edges of layers.txt.

Usage: check_layering.py [--root DIR] [--rules FILE] [--edges]
  --edges  prints the edges found (unit -> unit) instead of checking them.
Exit status 0 when every edge is allowed, 1 when one is not (each is printed
as file:line: what it uses and which rule forbids it), 2 on a usage error.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def unit_of(path, units):
    """The most specific unit (folder of the rules) that holds `path`."""
    best = None
    for unit in units:
        if path == unit or path.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def load_rules(rules_path):
    """units: {unit: set(allowed units)}; a '*' in a list allows every unit;
    a line 'tests: X Y' adds what the unit's tests/ folders may use too."""
    units, tests = {}, {}
    with open(rules_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                raise SystemExit(f"{rules_path}:{number}: expected 'unit: allowed units'")
            left, right = line.split(":", 1)
            left, allowed = left.strip(), set(right.split())
            if left.startswith("tests "):
                tests[left[len("tests "):].strip()] = allowed
            else:
                units[left] = allowed
    return units, tests


def is_test_file(path):
    return "/tests/" in path or path.startswith("tests/")


def sources(root):
    skip = {".git", "build"}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in skip)
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/")


CALL = re.compile(r"\b(\w+)\s*\(([^()]*)\)", re.S)
DEFINES = {"qx_library", "qx_module", "qx_program", "qx_test", "qx_bench", "qx_fuzz",
           "add_library", "add_executable"}
KEYWORDS = {"PRIVATE", "PUBLIC", "INTERFACE", "SOURCES", "OUTPUT", "SUBDIR", "DEPENDS", "TEST",
            "EXPORTS"}


def cmake_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in {".git", "build"})
        if "CMakeLists.txt" in files:
            full = os.path.join(folder, "CMakeLists.txt")
            yield os.path.relpath(full, root).replace(os.sep, "/")


def cmake_calls(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for m in CALL.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1), m.group(2).split()


def links(root):
    """(file, line, target, used target) for every link, with the folder of
    every target the build defines."""
    defined, used = {}, []
    for rel in cmake_files(root):
        for line, name, args in cmake_calls(root, rel):
            if not args:
                continue
            if name in DEFINES:
                defined.setdefault(args[0], rel)
                if "LIBS" in args:
                    for lib in args[args.index("LIBS") + 1:]:
                        if lib in KEYWORDS:
                            break
                        used.append((rel, line, args[0], lib))
            elif name == "target_link_libraries":
                used += [(rel, line, args[0], lib) for lib in args[1:] if lib not in KEYWORDS]
    return defined, used


def includes(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def allowed(src_unit, dst_unit, test, units, tests):
    if src_unit == dst_unit:
        return True
    rule = units.get(src_unit, set())
    if "*" in rule or dst_unit in rule:
        return True
    if test:
        extra = tests.get(src_unit, set()) | tests.get("*", set())
        return "*" in extra or dst_unit in extra
    return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--rules", default=os.path.join(here, "layers.txt"))
    parser.add_argument("--edges", action="store_true")
    args = parser.parse_args()
    units, tests = load_rules(args.rules)
    names = list(units)
    faults, edges = [], set()
    for rel in sources(args.root):
        src = unit_of(rel, names)
        if src is None:
            faults.append(f"{rel}: in no unit of {os.path.relpath(args.rules, args.root)}")
            continue
        for number, inc in includes(args.root, rel):
            if not os.path.exists(os.path.join(args.root, inc)):
                continue  # a system header or one generated into the build folder
            dst = unit_of(inc, names)
            if dst is None:
                faults.append(f"{rel}:{number}: includes {inc}, which is in no unit")
                continue
            test = is_test_file(rel)
            edges.add((src + (" (tests)" if test and dst != src else ""), dst))
            if not allowed(src, dst, test, units, tests):
                faults.append(f"{rel}:{number}: {src} may not include {inc} ({dst})")
    defined, used = links(args.root)
    for rel, number, target, lib in used:
        if lib not in defined:
            continue  # a system library or an imported target
        src, dst = unit_of(rel, names), unit_of(defined[lib], names)
        if src is None or dst is None:
            continue
        test = is_test_file(rel)
        edges.add((src + (" (tests)" if test and dst != src else ""), dst))
        if not allowed(src, dst, test, units, tests):
            faults.append(f"{rel}:{number}: {target} ({src}) may not link {lib} ({dst})")
    if args.edges:
        for src, dst in sorted(edges):
            if src != dst:
                print(f"{src} -> {dst}")
        return 0
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} use(s) against {os.path.relpath(args.rules, args.root)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
