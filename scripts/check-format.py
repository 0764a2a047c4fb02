#!/usr/bin/env python3
"""Every C++ file of src/, tools/ and tests/ is as clang-format (.clang-format) sets it.

  scripts/check-format.py SOURCE_DIR
"""

import os
import subprocess
import sys


def main():
    source = os.path.abspath(sys.argv[1])
    files = []
    for top in ("src", "tools", "tests"):
        for folder, _, names in os.walk(os.path.join(source, top)):
            files += [os.path.join(folder, n) for n in sorted(names)
                      if n.endswith((".h", ".cpp"))]
    bad = 0
    for start in range(0, len(files), 200):
        run = subprocess.run(["clang-format", "--dry-run", "-Werror"] + files[start:start + 200],
                             capture_output=True, text=True)
        if run.returncode != 0:
            bad += 1
            sys.stdout.write(run.stderr)
    print("%d files, %s" % (len(files), "not as clang-format sets them" if bad else "formatted"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
