#!/usr/bin/env python3
"""clang-tidy on the program's and the tools' code, with the checks of .clang-tidy.

By default only what changed is checked: the files of src/ and tools/ that the working tree
changes against the last commit, and those the last commit changed (a merge: what it brought
in). A changed header brings the files of its folder that include it. Each of those files is
checked on its own, with the flags of the batch the test build compiles it in. The whole tree
is checked batch by batch with --all (or TESSALINE_TIDY=all), and wherever git cannot say
what changed. The headers of src/ and tools/ a checked file includes are checked with it.
Exit status 1 when any check says anything.

  scripts/tidy.py SOURCE_DIR BUILD_DIR [JOBS] [--all]
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def git_names(source, *args):
    run = subprocess.run(["git", "-C", source] + list(args), capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return [line for line in run.stdout.splitlines() if line]


def changed_files(source):
    """The files of src/ and tools/ changed in the working tree or by the last commit, or None
    where git cannot tell (no repository, no commit)."""
    names = git_names(source, "diff", "--name-only", "HEAD")
    untracked = git_names(source, "ls-files", "--others", "--exclude-standard")
    if names is None or untracked is None:
        return None
    last = git_names(source, "diff", "--name-only", "HEAD~1", "HEAD")
    if last is None:  # the first commit: everything is new
        return None
    found = set()
    for name in names + untracked + last:
        path = os.path.join(source, name)
        if (name.startswith(("src/", "tools/")) and name.endswith((".cpp", ".h"))
                and os.path.exists(path)):
            found.add(path)
    return found


def includers(header):
    """The files of the header's folder that include it."""
    folder, name = os.path.split(header)
    pattern = re.compile(r'#\s*include\s*"(?:[^"]*/)?%s"' % re.escape(name))
    out = []
    for other in sorted(os.listdir(folder)):
        if other.endswith(".cpp"):
            with open(os.path.join(folder, other), encoding="utf-8", errors="replace") as f:
                if pattern.search(f.read()):
                    out.append(os.path.join(folder, other))
    return out


def batch_commands(entries):
    """Each source file's compile entry: its own, or its batch's (a unity file of the build
    includes it by its whole path)."""
    out = {}
    for entry in entries:
        out.setdefault(entry["file"], entry)
        if "/Unity/" in entry["file"] and os.path.exists(entry["file"]):
            with open(entry["file"], encoding="utf-8") as f:
                for included in re.findall(r'#include "([^"]+\.cpp)"', f.read()):
                    out[included] = entry
    return out


def alone(entry, path):
    """The batch's command made to compile `path` alone and write nothing."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    words = [path if w == entry["file"] else w for w in words]
    if "-o" in words:
        words[words.index("-o") + 1] = os.devnull
    return {"directory": entry["directory"], "file": path, "arguments": words}


def main():
    args = [a for a in sys.argv[1:] if a != "--all"]
    everything = "--all" in sys.argv[1:] or os.environ.get("TESSALINE_TIDY") == "all"
    source, build = os.path.abspath(args[0]), os.path.abspath(args[1])
    jobs = int(args[2]) if len(args) > 2 else os.cpu_count() or 1
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    ours = [os.path.join(source, d) + os.sep for d in ("src", "tools")]
    ours += [os.path.join(build, d) + os.sep for d in ("src", "tools")]
    header_filter = "^%s/(src|tools)/" % source.replace(".", "\\.")

    changed = None if everything else changed_files(source)
    workdir = tempfile.mkdtemp(prefix="tidy-")
    if changed is None:
        files = sorted({e["file"] for e in entries
                        if any(e["file"].startswith(o) for o in ours)
                        and "_autogen" not in e["file"] and "BuildStamp" not in e["file"]})
        database = build
        what = "the whole tree"
    else:
        wanted = set()
        for path in changed:
            wanted.update(includers(path) if path.endswith(".h") else [path])
        commands = batch_commands(entries)
        files = sorted(p for p in wanted if p in commands)
        with open(os.path.join(workdir, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump([alone(commands[p], p) for p in files], f)
        database = workdir
        what = "what changed (--all for the whole tree)"

    def tidy(path):
        run = subprocess.run(["clang-tidy", "--quiet", "-p", database,
                              "--header-filter=" + header_filter, path],
                             capture_output=True, text=True)
        said = [line for line in run.stdout.splitlines() if ": warning: " in line
                or ": error: " in line]
        return path, run.returncode, said, run.stdout + run.stderr

    found = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, said, output in pool.map(tidy, files):
            if code != 0 or said:
                found += max(1, len(said))
                sys.stdout.write(output)
    print("%s: %d files checked, %d finding(s)" % (what, len(files), found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
