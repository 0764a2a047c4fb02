#!/usr/bin/env python3
"""Fails when a file includes a header of a layer that its own layer does not list.

A layer is a folder under src/ or tools/ with a README.md; a file belongs to the nearest
such folder above it. The README names what the layer may include in one line:

    Depends on: common, platform, instruments.

("Depends on: nothing." for none; a remark in parentheses is allowed, and the list ends
at the first full stop). An include names its layer ("monitor/Monitor.h"); a
header of the layer itself is always allowed. Qt's and the standard library's headers
(in angle brackets) are not layers.
"""
import os
import re
import sys

ROOTS = ("src", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DEPENDS = re.compile(r"^Depends on:\s*([^.\n]*)", re.M)


def layers(top):
    """Maps each layer name ("release/classic") to (its folder, the layers it may use)."""
    found = {}
    problems = []
    for root in ROOTS:
        base = os.path.join(top, root)
        for folder, _, files in os.walk(base):
            if "README.md" not in files or folder == base:
                continue
            name = os.path.relpath(folder, base).replace(os.sep, "/")
            text = open(os.path.join(folder, "README.md"), encoding="utf-8").read()
            m = DEPENDS.search(text)
            if not m:
                problems.append(f"{root}/{name}/README.md: no line 'Depends on: ...'")
                continue
            listed = re.sub(r"\([^)]*\)", "", m.group(1)).strip()
            uses = set() if listed.lower() == "nothing" else {
                part.strip() for part in re.split(r",|\band\b", listed) if part.strip()}
            found[name] = (folder, uses)
    for name, (_, uses) in found.items():
        for used in sorted(uses - set(found)):
            problems.append(f"{name}: lists '{used}', which is no layer")
    return found, problems


def layer_of(path, found):
    """The nearest layer whose folder holds `path`."""
    best = None
    for name, (folder, _) in found.items():
        if path.startswith(folder + os.sep) and (best is None or len(folder) > len(found[best][0])):
            best = name
    return best


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    found, problems = layers(top)
    for root in ROOTS:
        for folder, _, files in os.walk(os.path.join(top, root)):
            for f in files:
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, f)
                own = layer_of(path, found)
                shown = os.path.relpath(path, top)
                if own is None:
                    problems.append(f"{shown}: lies in no layer (no README.md above it)")
                    continue
                for included in INCLUDE.findall(open(path, encoding="utf-8").read()):
                    target = None
                    for r in ROOTS:
                        candidate = os.path.join(top, r, included)
                        if os.path.isfile(candidate):
                            target = candidate
                            break
                    if target is None:
                        problems.append(f'{shown}: "{included}" names no header under src/ or tools/')
                        continue
                    theirs = layer_of(target, found)
                    if theirs != own and theirs not in found[own][1]:
                        problems.append(f'{shown}: includes "{included}" of {theirs}, '
                                        f"which {own}'s README does not list")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers: {len(found)} checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
