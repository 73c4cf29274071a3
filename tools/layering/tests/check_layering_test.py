#!/usr/bin/env python3
"""The layering check on small trees: it passes allowed includes and links
and fails, naming the file and line, on each forbidden one."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layering.py")

RULES = """
libs/platform:
libs/common: libs/platform
modules/a: libs/platform libs/common
modules/b: libs/platform
tests *: libs/test_support
libs/test_support: libs/platform
"""


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class LayeringCheck(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, "layers.txt", RULES)
            for rel, text in files.items():
                write(root, rel, text)
            done = subprocess.run([sys.executable, CHECK, "--root", root, "--rules",
                                   os.path.join(root, "layers.txt")],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout

    def base(self):
        return {
            "libs/platform/types.h": "#pragma once\n",
            "libs/common/text.h": '#include "libs/platform/types.h"\n',
            "libs/test_support/temp.h": '#include "libs/platform/types.h"\n',
            "modules/a/a.cpp": '#include "libs/common/text.h"\n#include <string>\n#include "gen/built.h"\n',
            "modules/a/tests/a_test.cpp": '#include "libs/test_support/temp.h"\n',
            "modules/b/b.h": '#include "libs/platform/types.h"\n',
            "modules/b/CMakeLists.txt": "qx_module(b OUTPUT B.dll SOURCES b.cpp LIBS plat)\n",
            "libs/platform/CMakeLists.txt": "qx_library(plat SOURCES p.cpp)\n",
            "libs/common/CMakeLists.txt": "qx_library(common SOURCES c.cpp LIBS plat)\n",
        }

    def test_allowed_tree_passes(self):
        code, out = self.run_check(self.base())
        self.assertEqual(code, 0, out)

    def test_forbidden_edges_fail_with_file_and_line(self):
        cases = [
            ("a module includes another module's header",
             {"modules/a/x.cpp": '// first\n#include "modules/b/b.h"\n'},
             "modules/a/x.cpp:2: modules/a may not include modules/b/b.h"),
            ("a library reaches up to a module",
             {"libs/common/up.cpp": '#include "modules/b/b.h"\n'},
             "libs/common/up.cpp:1: libs/common may not include"),
            ("production code uses test support",
             {"modules/a/prod.cpp": '#include "libs/test_support/temp.h"\n'},
             "modules/a/prod.cpp:1: modules/a may not include"),
            ("a module links a library it may not use",
             {"modules/b/CMakeLists.txt": "qx_module(b OUTPUT B.dll SOURCES b.cpp LIBS plat common)\n"},
             "modules/b/CMakeLists.txt:1: b (modules/b) may not link common (libs/common)"),
            ("a file in no unit",
             {"stray/s.cpp": "int s;\n"},
             "stray/s.cpp: in no unit"),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                files = self.base()
                files.update(extra)
                code, out = self.run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
