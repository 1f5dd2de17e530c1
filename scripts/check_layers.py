#!/usr/bin/env python3
"""Fails when a file includes a header of a layer above its own.

Every folder of the product belongs to one layer; a file may include headers of its own folder
and of the layers below it, never of a layer above it nor of another folder on the same level
(the subsystems of one level stand beside each other). The build's include roots hold the same
rule for the layers' libraries; this check also covers what they cannot see (a path through
"../", a layer that links a neighbour for some other reason).

Usage: check_layers.py [source root]   (prints each offending line; exit status 1 if any)
       check_layers.py --self-test <tree>  (the check finds exactly the faults planted in the
                                            tree of tests/layers/tree, and nothing else)
"""
import os
import re
import sys

# Folder -> level, lowest first. The longest matching folder wins (a subfolder may be a layer of its own).
LAYERS = {
    "core": 0,
    "resources": 0,
    "dsp": 1,
    "parameters": 2,
    "web": 3,
    "framework": 4,
    "ui": 5,
    "engine": 6,
    "compressor_ui": 7,
    "browser": 7,
    "account": 8,
    "plugin": 9,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_of(path):
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def resolve(root, source, name):
    """The header's path relative to root, the way the compiler finds it: beside the including
    file first, then from an include root (which name their folders from the source root)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), name))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(name)


def check(root):
    problems = []
    for folder in LAYERS:
        top = os.path.join(root, folder)
        for directory, _, files in os.walk(top):
            for file in files:
                if not file.endswith((".h", ".cpp")):
                    continue
                source = os.path.relpath(os.path.join(directory, file), root)
                own = folder_of(source)
                if own != folder:
                    continue  # a subfolder that is a layer of its own, walked on its own
                with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    header = resolve(root, source, match.group(1))
                    target = folder_of(header)
                    if target is None or target == own:
                        continue
                    if LAYERS[target] < LAYERS[own]:
                        continue
                    line = text.count("\n", 0, match.start()) + 1
                    kind = "above" if LAYERS[target] > LAYERS[own] else "beside"
                    problems.append((source, line, header, f"{source}:{line}: includes {header}, a header of {target}/ ({kind} {own}/)"))
    return problems


# The faults planted in tests/layers/tree: an upward include, one through "../" and one between
# two subsystems of one level. Its downward and same-folder includes must pass.
PLANTED = {
    ("parameters/Reaching.cpp", "framework/Shared.h"),
    ("dsp/Kernel.h", "engine/Processor.h"),
    ("browser/Beside.cpp", "compressor_ui/Other.h"),
}


def self_test(tree):
    found = {(source, header) for source, _, header, _ in check(os.path.abspath(tree))}
    if found != PLANTED:
        print("missed: " + ", ".join(sorted(f"{s} -> {h}" for s, h in PLANTED - found)))
        print("reported wrongly: " + ", ".join(sorted(f"{s} -> {h}" for s, h in found - PLANTED)))
        return 1
    print("the check finds every planted fault and nothing else")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        sys.exit(self_test(sys.argv[2]))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for *_, text in problems:
        print(text)
    if problems:
        print(f"{len(problems)} include(s) against the layers' order")
        sys.exit(1)
    print("includes follow the layers' order")
