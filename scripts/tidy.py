#!/usr/bin/env python3
"""clang-tidy on the program's and the tools' code, with the checks of .clang-tidy.

Each file of src/ and tools/ is checked as the test build compiles it (its compile database,
where a target's files come in batches): the batch's files and the headers of src/ and
tools/ they include. Exit status 1 when any check says anything.

  scripts/tidy.py SOURCE_DIR BUILD_DIR [JOBS]
"""

import concurrent.futures
import json
import os
import subprocess
import sys


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count() or 1
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    ours = [os.path.join(source, d) + os.sep for d in ("src", "tools")]
    ours += [os.path.join(build, d) + os.sep for d in ("src", "tools")]
    files = sorted({e["file"] for e in entries
                    if any(e["file"].startswith(o) for o in ours)
                    and "_autogen" not in e["file"] and "BuildStamp" not in e["file"]})
    header_filter = "^%s/(src|tools)/" % source.replace(".", "\\.")

    def tidy(path):
        run = subprocess.run(["clang-tidy", "--quiet", "-p", build,
                              "--header-filter=" + header_filter, path],
                             capture_output=True, text=True)
        said = [line for line in run.stdout.splitlines() if ": warning: " in line
                or ": error: " in line]
        return path, run.returncode, said, run.stdout

    found = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, said, output in pool.map(tidy, files):
            if code != 0 or said:
                found += max(1, len(said))
                sys.stdout.write(output)
    print("%d files checked, %d finding(s)" % (len(files), found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
