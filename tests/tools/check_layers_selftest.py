#!/usr/bin/env python3
"""Runs check_layers.py on small made-up trees: the floors of nested folders, the known list
and the table's own mistakes must give the right verdict."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

TABLE = """# Made-up project

## Floors
| floor | folders | what they hold |
|---|---|---|
| 0 | `base` | the ground |
| 1 | `top/low` | a subfolder below its parent |
| 2 | `top`, `top/peer` | a folder and a subfolder on one floor |

## Next section
| 9 | `ignored` | a row outside the floor table |
"""


class CheckLayers(unittest.TestCase):
    def run_check(self, files, known=None, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "ARCHITECTURE.md"), "w") as f:
                f.write(table)
            for folder in ("base", "top/low", "top/peer", "ignored"):
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            for path, includes in files.items():
                with open(os.path.join(root, path), "w") as f:
                    f.writelines('#include "%s"\n' % i for i in includes)
            if known is not None:
                os.makedirs(os.path.join(root, "tests", "tools"))
                with open(os.path.join(root, "tests", "tools", "layers_known.txt"), "w") as f:
                    f.write("# known\n" + "".join(k + "\n" for k in known))
            done = subprocess.run([sys.executable, CHECK, root], stdout=subprocess.PIPE,
                                  universal_newlines=True)
            return done.returncode, done.stdout

    def test_verdicts(self):
        cases = [
            # (files and their includes, known list, expected status, text expected)
            ({"top/a.cpp": ["top/low/b.h", "base/c.h", "top/peer/d.h"],
              "top/peer/d.h": ["top/a.h"]}, None, 0, "0 new"),
            # a file of the subfolder belongs to it, not to its parent's floor
            ({"top/low/b.cpp": ["top/a.h"]}, None, 1, "top/low/b.cpp -> top/a.h"),
            ({"top/low/b.cpp": ["top/peer/d.h"]}, None, 1, "top/low/b.cpp -> top/peer/d.h"),
            ({"base/c.cpp": ["top/low/b.h"]}, None, 1, "base/c.cpp -> top/low/b.h"),
            # the row after the floor section is no floor: including it is not checked
            ({"base/c.cpp": ["ignored/e.h"]}, None, 0, "0 new"),
            ({"base/c.cpp": ["top/low/b.h"]}, ["base/c.cpp -> top/low/b.h"], 0, "1 known"),
            # a listed include that no longer runs upwards must leave the list
            ({"base/c.cpp": []}, ["base/c.cpp -> top/low/b.h"], 1, "no longer upward"),
        ]
        for files, known, status, text in cases:
            with self.subTest(files=files, known=known):
                rc, out = self.run_check(files, known)
                self.assertEqual(rc, status, out)
                self.assertIn(text, out)

    def test_table_naming_a_missing_folder_fails(self):
        rc, out = self.run_check({}, table=TABLE.replace("`top/peer`", "`top/pear`"))
        self.assertEqual(rc, 1, out)
        self.assertIn("does not exist: top/pear", out)


if __name__ == "__main__":
    unittest.main()
