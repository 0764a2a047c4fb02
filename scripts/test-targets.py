#!/usr/bin/env python3
"""What ./test must build for the tests its arguments select: the targets, one a line, or
"all". Only a selection by label (-L REGEX, --label-regex REGEX) is narrowed down; any other
argument, or a selected test that says nothing of what it needs, needs everything.

  scripts/test-targets.py BUILD_DIR [ctest's arguments]

Reads BUILD_DIR/label-targets.txt (each label's test programs) and test-needs.txt (what each
test that is no test program needs), both written at the configure, and ctest's list of the
tests the label selects.
"""

import json
import re
import subprocess
import sys


def pairs(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words:
                out[words[0]] = words[1:]
    return out


def main():
    build, args = sys.argv[1], sys.argv[2:]
    if len(args) != 2 or args[0] not in ("-L", "--label-regex"):
        print("all")
        return 0
    label = re.compile(args[1])
    targets = set()
    for name, programs in pairs(build + "/label-targets.txt").items():
        if label.search(name):
            targets.update(programs)
    needs = pairs(build + "/test-needs.txt")
    listed = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1",
                             "-L", args[1]], capture_output=True, text=True, check=True)
    for test in json.loads(listed.stdout)["tests"]:
        name = test["name"]
        command = test.get("command", [])
        # A test of a test program, discovered once it was built or standing in for it before:
        # its label named the program above.
        if name.endswith("_NOT_BUILT") or any(w.startswith("--gtest_filter=") for w in command):
            continue
        if name not in needs:
            print("all")
            return 0
        targets.update(needs[name])
    for t in sorted(targets):
        print(t)
    return 0


if __name__ == "__main__":
    sys.exit(main())
