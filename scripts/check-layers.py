#!/usr/bin/env python3
"""Checks the layers against the build's own link graph.

    check-layers.py SOURCE GRAPH            every include crosses to a layer its own links
    check-layers.py SOURCE GRAPH --readmes  every README's "Depends on:" line names those links

A layer is a folder under src/ or tools/ with a README.md; a file or a target belongs to the
nearest such folder above it. GRAPH is link-graph.json of a configured build
(scripts/LinkGraph.cmake): each target with its folder and the targets it links. A layer
depends on the layers of the targets its own targets link directly; targets outside src/ and
tools/ (the include roots, Qt, the test libraries) are no layers. The graph between layers
must have no cycle.

An include names its layer ("monitor/Monitor.h"); a header of the layer itself is always
allowed, and Qt's and the standard library's headers (in angle brackets) are no layers.

The README names the same layers in one line, in any order:

    Depends on: common, platform, instruments.

("Depends on: nothing." for none; a remark in parentheses is allowed, and the list ends at the
first full stop).
"""
import argparse
import json
import os
import re
import sys

ROOTS = ("src", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DEPENDS = re.compile(r"^Depends on:\s*([^.\n]*)", re.M)


def find_layers(top):
    """Maps each layer's name ("release/classic") to its folder, relative to `top`."""
    found = {}
    for root in ROOTS:
        base = os.path.join(top, root)
        for folder, _, files in os.walk(base):
            if "README.md" in files and folder != base:
                found[os.path.relpath(folder, base).replace(os.sep, "/")] = \
                    os.path.relpath(folder, top).replace(os.sep, "/")
    return found


def layer_of(path, layers):
    """The nearest layer whose folder holds `path` (relative to the source, '/' separated)."""
    best = None
    for name, folder in layers.items():
        if (path == folder or path.startswith(folder + "/")) and \
                (best is None or len(folder) > len(layers[best])):
            best = name
    return best


def linked_layers(graph, layers):
    """Maps each layer to the other layers its targets link directly."""
    owner = {t["name"]: layer_of(t["folder"], layers) for t in graph["targets"]}
    links = {name: set() for name in layers}
    for t in graph["targets"]:
        own = owner[t["name"]]
        if own is None:
            continue
        for linked in t["links"]:
            theirs = owner.get(linked)
            if theirs is not None and theirs != own:
                links[own].add(theirs)
    return links


def cycles(links):
    """A cycle between layers as a list of names, or None."""
    state = {}
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for nxt in sorted(links[name]):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[name] = "done"
        return None

    for name in sorted(links):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def readme_list(top, folder):
    """The layers a README's "Depends on:" line names, or None without such a line."""
    text = open(os.path.join(top, folder, "README.md"), encoding="utf-8").read()
    m = DEPENDS.search(text)
    if not m:
        return None
    listed = re.sub(r"\([^)]*\)", "", m.group(1)).strip()
    if listed.lower() == "nothing":
        return set()
    return {part.strip() for part in re.split(r",|\band\b", listed) if part.strip()}


def check_includes(top, layers, links):
    problems = []
    for root in ROOTS:
        for folder, _, files in os.walk(os.path.join(top, root)):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, f), top).replace(os.sep, "/")
                own = layer_of(path, layers)
                if own is None:
                    problems.append(f"{path}: lies in no layer (no README.md above it)")
                    continue
                text = open(os.path.join(top, path), encoding="utf-8").read()
                for included in INCLUDE.findall(text):
                    target = next((f"{r}/{included}" for r in ROOTS
                                   if os.path.isfile(os.path.join(top, r, included))), None)
                    if target is None:
                        problems.append(f'{path}: "{included}" names no header under src/ or tools/')
                        continue
                    theirs = layer_of(target, layers)
                    if theirs != own and theirs not in links[own]:
                        problems.append(f'{path}: includes "{included}" of {theirs}, '
                                        f"which no target of {own} links")
    return problems


def check_readmes(top, layers, links):
    problems = []
    for name, folder in sorted(layers.items()):
        listed = readme_list(top, folder)
        if listed is None:
            problems.append(f"{folder}/README.md: no line 'Depends on: ...'")
            continue
        for extra in sorted(listed - links[name]):
            problems.append(f"{folder}/README.md: lists '{extra}', which no target of {name} links")
        for missing in sorted(links[name] - listed):
            problems.append(f"{folder}/README.md: does not list '{missing}', which {name} links")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="the source folder")
    parser.add_argument("graph", help="link-graph.json of a configured build")
    parser.add_argument("--readmes", action="store_true",
                        help="compare the READMEs' 'Depends on:' lines with the graph")
    args = parser.parse_args()
    top = os.path.abspath(args.source)
    with open(args.graph, encoding="utf-8") as f:
        graph = json.load(f)
    layers = find_layers(top)
    links = linked_layers(graph, layers)
    if args.readmes:
        problems = check_readmes(top, layers, links)
    else:
        problems = check_includes(top, layers, links)
        cycle = cycles(links)
        if cycle:
            problems.append("the layers link in a cycle: " + " -> ".join(cycle))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers: {len(layers)} checked against {len(graph['targets'])} targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
