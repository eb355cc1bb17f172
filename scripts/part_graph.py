#!/usr/bin/env python3
"""The parts of lib/ use only what their READMEs say they may use.

    part_graph.py LIB_DIR

Each folder of LIB_DIR with a README.md is a part.  Its README has one
paragraph that starts "May use:" and names, before its first full stop, the
other parts it may use, separated by commas, each with an optional note in
brackets ("May use: core, mpeg (its parser)."), or "nothing of lib/".  What
follows the full stop (libraries from outside, ...) is not checked.

Checked:
- every part has that paragraph, and it names only parts;
- every `#include "NAME"` in a part's sources that names a header of another
  part names one of a part its paragraph names;
- the paragraphs name no cycle (a part never names one that names it, through
  any number of steps): data flows one way through the parts;
- no two parts have a header of the same name (an include names one part).

Prints every fault and exits 1, or prints the parts in an order in which each
comes after what it uses and exits 0.
"""
import os
import re
import sys

SOURCES = ('.c', '.cpp', '.h', '.hpp')
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def may_use(readme, parts):
    """The parts the README's "May use:" paragraph names, or a fault text."""
    text = open(readme, encoding='utf-8').read()
    m = re.search(r'^May use:(.*?)(?:\n\s*\n|\Z)', text, re.S | re.M)
    if not m:
        return None, 'no "May use:" paragraph'
    names = re.sub(r'\([^)]*\)', '', m.group(1))  # the notes in brackets
    names = names.split('.')[0].strip()
    if re.fullmatch(r'nothing of lib/', names):
        return set(), None
    used = set()
    for item in re.split(r',', names):
        item = ' '.join(item.split())
        if item not in parts:
            return None, '"May use:" names "%s", which is not a part' % item
        used.add(item)
    return used, None


def cycle_from(start, graph):
    """A cycle through `start' as a list of parts, or None."""
    path = [start]
    seen = set()

    def visit(part):
        for used in sorted(graph.get(part, ())):
            if used == start:
                return True
            if used in seen:
                continue
            seen.add(used)
            path.append(used)
            if visit(used):
                return True
            path.pop()
        return False

    return path + [start] if visit(start) else None


def flow_order(graph):
    """The parts, each after what it uses (ties by name)."""
    order = []
    left = set(graph)
    while left:
        ready = sorted(p for p in left if graph[p] <= set(order))
        if not ready:
            break
        order.extend(ready)
        left -= set(ready)
    return order


def check(lib):
    parts = sorted(d for d in os.listdir(lib)
                   if os.path.isfile(os.path.join(lib, d, 'README.md')))
    faults = []
    owner = {}
    for p in parts:
        for f in sorted(os.listdir(os.path.join(lib, p))):
            if not f.endswith(('.h', '.hpp')):
                continue
            if f in owner:
                faults.append('%s/%s: %s has a header of the same name' % (p, f, owner[f]))
            else:
                owner[f] = p
    graph = {}
    for p in parts:
        allowed, fault = may_use(os.path.join(lib, p, 'README.md'), parts)
        if fault:
            faults.append('%s/README.md: %s' % (p, fault))
            continue
        graph[p] = allowed
        for f in sorted(os.listdir(os.path.join(lib, p))):
            if not f.endswith(SOURCES):
                continue
            path = os.path.join(lib, p, f)
            for number, line in enumerate(open(path, encoding='utf-8'), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                used = owner.get(os.path.basename(m.group(1)))
                if used and used != p and used not in allowed:
                    faults.append('%s/%s:%d: includes %s of %s, which %s/README.md does not name'
                                  % (p, f, number, m.group(1), used, p))
    reported = set()
    for p in sorted(graph):
        if p in graph.get(p, ()):
            faults.append('%s/README.md: names %s itself' % (p, p))
            continue
        cycle = cycle_from(p, graph)
        if cycle and frozenset(cycle) not in reported:
            reported.add(frozenset(cycle))
            faults.append('%s/README.md: a cycle of "May use:" lines: %s' % (p, ' -> '.join(cycle)))
    return parts, graph, faults


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 0
    if len(sys.argv) != 2:
        print('usage: part_graph.py LIB_DIR (--help for more)', file=sys.stderr)
        return 2
    if not os.path.isdir(sys.argv[1]):
        print('part_graph.py: %s: not a directory' % sys.argv[1], file=sys.stderr)
        return 2
    parts, graph, faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print('%d fault(s) in the part graph' % len(faults))
        return 1
    print('%d parts, every include within what its README names, no cycle: %s'
          % (len(parts), ' '.join(flow_order(graph))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
