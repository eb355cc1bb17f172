#!/usr/bin/env python3
"""scripts/part_graph.py on small trees of parts made here: it passes a tree
that keeps to its READMEs and names each kind of fault in one that does not.

    part_graph_test.py PART_GRAPH_PY
"""
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]


def make_tree(root, parts):
    """parts: {name: (may_use_paragraph, {file: text})}."""
    for name, (may_use, files) in parts.items():
        os.makedirs(os.path.join(root, name))
        with open(os.path.join(root, name, 'README.md'), 'w') as f:
            f.write('# %s\n\nWhat it owns.\n\n%s\nPublic: none.\n' % (name, may_use))
        for file, text in files.items():
            with open(os.path.join(root, name, file), 'w') as f:
                f.write(text)


def run(parts):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, parts)
        r = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return r.returncode, r.stdout


GOOD = {
    'base': ('May use: nothing of lib/. Outside lib/: libc.', {'base.h': '', 'base.c': '#include "base.h"\n'}),
    'mid': ('May use: base (its\nhelpers, `base.h`).', {'mid.h': '#include "base.h"\n'}),
    'top': ('May use: base, mid.', {'top.cpp': '#include <stdio.h>\n#include "mid.h"\n# include "base.h"\n'}),
}

CASES = [
    # (what, change to GOOD, exit status, texts the output has)
    ('a tree within its READMEs', {}, 0, ['3 parts', 'no cycle: base mid top']),
    ('an include of a part not named',
     {'mid': ('May use: base.', {'mid.h': '#include "base.h"\n', 'mid.c': '\n#include "top.h"\n'}),
      'top': ('May use: base, mid.', {'top.h': ''})},
     1, ['mid/mid.c:2: includes top.h of top, which mid/README.md does not name']),
    ('a cycle of "May use:" lines',
     {'base': ('May use: top (what for).', {'base.h': ''})},
     1, ['a cycle of "May use:" lines: base -> top -> base']),
    ('a cycle over three parts',
     {'base': ('May use: mid.', {'base.h': ''}), 'mid': ('May use: top.', {}),
      'top': ('May use: base.', {})},
     1, ['base -> mid -> top -> base']),
    ('no "May use:" paragraph', {'mid': ('Uses: base.', {})}, 1,
     ['mid/README.md: no "May use:" paragraph']),
    ('a name that is no part', {'mid': ('May use: base, libcdio.', {})}, 1,
     ['"May use:" names "libcdio", which is not a part']),
    ('two headers of one name', {'mid': ('May use: base.', {'base.h': ''})}, 1,
     ['mid/base.h: base has a header of the same name']),
]


def main():
    failed = 0
    for what, change, status, texts in CASES:
        parts = dict(GOOD)
        parts.update(change)
        code, out = run(parts)
        missing = [t for t in texts if t not in out]
        if code != status or missing:
            failed += 1
            print('FAIL %s: exit %d (expected %d), missing %s; output:\n%s'
                  % (what, code, status, missing, out))
        else:
            print('ok   %s' % what)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
