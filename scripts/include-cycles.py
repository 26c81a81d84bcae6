#!/usr/bin/env python3
"""Lists include cycles between units (a header with its source) and fails on any.

Usage: include-cycles.py [ROOT]   (default: the repository's src/)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units(root):
    """Maps each unit (path without extension, relative to root) to the units it includes."""
    files = []
    for d, _, names in os.walk(root):
        for n in names:
            if n.endswith(('.h', '.cpp')):
                files.append(os.path.join(d, n))
    known = {os.path.relpath(os.path.splitext(f)[0], root) for f in files}
    graph = {u: set() for u in known}
    for f in files:
        unit = os.path.relpath(os.path.splitext(f)[0], root)
        with open(f, encoding='utf-8', errors='replace') as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            # An include names a path under root, or one beside the including file.
            for cand in (inc, os.path.relpath(os.path.join(os.path.dirname(f), inc), root)):
                target = os.path.splitext(os.path.normpath(cand))[0]
                if target in known and target != unit:
                    graph[unit].add(target)
                    break
    return graph


def cycles(graph):
    """Strongly connected components with more than one unit (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    found = cycles(units(root))
    for comp in found:
        print('include cycle: ' + ' <-> '.join(comp))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
