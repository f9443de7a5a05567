#!/usr/bin/env python3
"""Fails when code above the likelihood engine reaches into the tree's likelihood state.

    check_engine_boundary.py [ROOT]

Models, model selection and the simulator go through the tree's engine interface
(tree/likelihoodengine.h): they evaluate, and say which parameter changed. The tree alone
decides which partial likelihoods are stale and owns its pattern buffers, so no file in the
folders below may clear partials or touch a pattern buffer of a tree by member access.
"""
import os
import re
import sys

FOLDERS = ("model", "simulator", "main")
FORBIDDEN = re.compile(
    r"\bclearAllPartialLH\b"
    r"|(->|\.)\s*(ptn_lh_cat|ptn_invar_lh|ptn_freq|_pattern_lh|_pattern_lh_cat|"
    r"central_partial_lh|tip_partial_lh|_pattern_scaling|ptn_cat_mask|theta_all)\b")
SOURCE_SUFFIXES = (".h", ".cpp")


def strip_comment(line):
    return line.split("//", 1)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        if FORBIDDEN.search(strip_comment(line)):
                            found.append("%s:%d: %s" % (os.path.relpath(path, root), number,
                                                        line.strip()))
    for x in found:
        print("check_engine_boundary: ERROR: reaches into the likelihood tree: %s" % x)
    print("check_engine_boundary: %d accesses past the engine interface in %s" %
          (len(found), ", ".join(FOLDERS)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
