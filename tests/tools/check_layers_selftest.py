#!/usr/bin/env python3
"""Runs check_layers.py on small made-up trees: an upward include fails unless it is listed,
a listed include that no longer runs upwards fails, a downward include passes."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
FLOORS = "## Floors\n| floor | folders | what |\n|---|---|---|\n| 1 | `low` | a |\n| 2 | `high` | b |\n"


def run(files, known):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "tests", "tools"))
        with open(os.path.join(root, "ARCHITECTURE.md"), "w") as f:
            f.write(FLOORS)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        with open(os.path.join(root, "tests", "tools", "layers_known.txt"), "w") as f:
            f.write("# known\n" + "".join(line + "\n" for line in known))
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    up = {"low/a.cpp": '#include "high/b.h"\n', "high/b.h": ""}
    down = {"low/a.h": "", "high/b.cpp": '#include "low/a.h"\n'}
    cases = [
        ("downward include", down, [], 0, None),
        ("new upward include", up, [], 1, "include from a lower floor to a higher one: low/a.cpp -> high/b.h"),
        ("listed upward include", up, ["low/a.cpp -> high/b.h"], 0, None),
        ("listed include that is gone", down, ["low/a.cpp -> high/b.h"], 1,
         "no longer upward, remove it from layers_known.txt: low/a.cpp -> high/b.h"),
    ]
    failed = 0
    for name, files, known, status, message in cases:
        code, out = run(files, known)
        if code != status or (message and message not in out):
            print("FAILED: %s: status %d, output:\n%s" % (name, code, out))
            failed += 1
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
