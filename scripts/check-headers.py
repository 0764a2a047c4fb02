#!/usr/bin/env python3
"""Every header of the project compiles on its own.

Both builds compile each target's files in batches, where a file that leans on an include
of a file before it in its batch compiles all the same. This check compiles every header
under src/, tools/ and tests/ alone (syntax only), with the flags of the target that lists it
as the build's compile database gives them (header-check.json, written at the configure,
says which target that is). A header no target lists is checked with the flags of a target
of its folder, and is named when its folder has none.

  scripts/check-headers.py SOURCE_DIR BUILD_DIR
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def target_commands(build):
    """Each target's compile command as a list of words, from the first of its files."""
    out = {}
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            words = entry.get("arguments") or shlex.split(entry["command"])
            output = words[words.index("-o") + 1]
            found = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", output)
            if found and found.group(1) not in out:
                out[found.group(1)] = (entry["directory"], words)
    return out


def header_command(words, header):
    """The compile command of a file, made to read `header` alone and write nothing."""
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-MD", "-MMD"):
            continue
        out.append(word)
    return out + ["-fsyntax-only", "-Wno-pragma-once-outside-header", "-x", "c++", header]


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "header-check.json"), encoding="utf-8") as f:
        listed = {h["header"]: h["target"] for h in json.load(f)["headers"]}
    commands = target_commands(build)
    by_folder = {}
    for header, target in listed.items():
        if target in commands:
            by_folder.setdefault(os.path.dirname(header), target)

    jobs = []
    problems = []
    for top in ("src", "tools", "tests"):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                header = os.path.join(folder, name)
                target = listed.get(header) if listed.get(header) in commands else None
                target = target or by_folder.get(folder)
                if target is None:
                    problems.append("%s: no target of its folder is built here"
                                    % os.path.relpath(header, source))
                    continue
                directory, words = commands[target]
                jobs.append((header, directory, header_command(words, header)))

    def check(job):
        header, directory, command = job
        done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return header, done.returncode, done.stdout + done.stderr

    # As many as the test's PROCESSORS give it, and behind the tests beside it that keep time.
    workers = min(2, len(os.sched_getaffinity(0)))
    os.nice(10)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for header, code, text in pool.map(check, jobs):
            if code != 0:
                problems.append("%s does not compile on its own:\n%s"
                                % (os.path.relpath(header, source), text))
    print("%d headers compiled on their own" % (len(jobs)))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
