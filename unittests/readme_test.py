#!/usr/bin/env python3
"""Runs the README's examples and compares what they print with what the
README shows: a README that says something the programs do not do fails.

    readme_test.py PAGE[:PAGE...] SOURCE_DIR BUILD_DIR PROGRAM_DIR...

The pages (README.md, doc/*.md) run one after the other, in the order given.

Every example runs in one scratch directory that looks like the top of a
checkout (the source tree's entries linked in, `build' the build tree), in
README order, so that later examples use what earlier ones wrote; the
programs' directories come first on PATH.

What runs:
- a fenced block whose lines start with "$ " is a shell session: every
  "$ COMMAND" runs (bash, standard error with standard output), and the lines
  after it up to the next command are the output it must print.  A command
  with no lines after it may print anything but must succeed; one with lines
  after it must print them (its exit status is then its own business, so
  that errors can be shown);
- a block fenced as sh, bash or shell runs as one script that must succeed;
- anything else (usage synopses, XML, plain text) is only read.
In the output the README shows, a line "..." stands for any number of lines
and a line ending in "..." for any line that starts with what precedes it.
Progress lines ("writing: [####] 100% ...", "PROG: writing: 50% (...)") are
left out on both sides.

An HTML comment on the line before a block changes that:
  <!-- readme-test: skip -->        the block is not run
  <!-- readme-test: no-output -->   the block runs, its output is not compared
  <!-- readme-test: file NAME -->   the block is written to NAME in the
                                    scratch directory (an example file)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^(\s*)```\s*([\w+-]*)\s*$')
MARK = re.compile(r'^\s*<!--\s*readme-test:\s*(skip|no-output|file\s+(\S+))\s*-->\s*$')
PROGRESS = re.compile(r'^(\S+: )?[\w ]+: (\[[#. ]*\] +)?\d+%')
TIMEOUT = 300  # seconds: a guard against a hang, not a measure


def blocks(lines):
    """(line number, language, mark, file name, lines) of every fenced block."""
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        mark = file_name = None
        j = i - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        if j >= 0:
            mm = MARK.match(lines[j])
            if mm:
                mark = 'file' if mm.group(2) else mm.group(1)
                file_name = mm.group(2)
        indent = len(m.group(1))
        body = []
        k = i + 1
        while k < len(lines) and not FENCE.match(lines[k]):
            body.append(lines[k][indent:] if lines[k][:indent].isspace() else lines[k])
            k += 1
        yield i + 1, m.group(2).lower(), mark, file_name, body
        i = k + 1


def sessions(body):
    """(command, shown output lines) of a "$ " session block."""
    out = []
    for line in body:
        if line.startswith('$ '):
            out.append([line[2:], []])
        elif out:
            out[-1][1].append(line)
    return out


def visible(lines):
    return [l.rstrip() for l in lines if not PROGRESS.match(l.strip())]


def matches(shown, actual):
    """True when the actual lines are what the shown lines (with their
    "..." wildcards) describe."""
    shown = visible(shown)
    while shown and not shown[-1]:
        shown.pop()
    actual = visible(actual)
    while actual and not actual[-1]:
        actual.pop()
    memo = {}

    def at(i, j):
        key = (i, j)
        if key in memo:
            return memo[key]
        if i == len(shown):
            r = j == len(actual)
        elif shown[i].strip() == '...':
            r = any(at(i + 1, k) for k in range(j, len(actual) + 1))
        elif j < len(actual) and (shown[i] == actual[j] or (
                shown[i].endswith('...') and actual[j].startswith(shown[i][:-3]))):
            r = at(i + 1, j + 1)
        else:
            r = False
        memo[key] = r
        return r
    return at(0, 0)


def run(command, cwd, env):
    p = subprocess.run(['bash', '-o', 'pipefail', '-c', command], cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, p.stdout.decode('utf-8', 'replace').splitlines()


def main():
    pages, source, build = sys.argv[1:4]
    program_dirs = sys.argv[4:]
    source, build = os.path.abspath(source), os.path.abspath(build)
    scratch = tempfile.mkdtemp(prefix='readme-test.')
    failures = 0
    ran = 0
    try:
        for entry in os.listdir(source):
            if entry not in ('.git', 'build') and not entry.startswith('build-'):
                os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.symlink(build, os.path.join(scratch, 'build'))
        env = dict(os.environ)
        env['PATH'] = os.pathsep.join([os.path.abspath(d) for d in program_dirs]
                                      + [env.get('PATH', '/usr/bin:/bin')])
        env.update(LC_ALL='C', TZ='UTC', COLUMNS='80', HOME=scratch)

        examples = []
        for readme in pages.split(':'):
            with open(readme, encoding='utf-8') as f:
                lines = f.read().splitlines()
            examples += [(os.path.relpath(readme, source), block) for block in blocks(lines)]
        for page, (number, language, mark, file_name, body) in examples:
            where = '%s:%d' % (page, number)
            if mark == 'skip':
                continue
            if mark == 'file':
                with open(os.path.join(scratch, file_name), 'w', encoding='utf-8') as f:
                    f.write('\n'.join(body) + '\n')
                continue
            if language in ('sh', 'bash', 'shell'):
                ran += 1
                status, output = run('set -e\n' + '\n'.join(body), scratch, env)
                if status != 0:
                    failures += 1
                    print('FAIL %s: the script exits with %d:\n  %s' % (
                        where, status, '\n  '.join(output[-20:])))
                continue
            steps = sessions(body)
            if language not in ('', 'console') or not steps:
                continue
            for command, shown in steps:
                ran += 1
                try:
                    status, output = run(command, scratch, env)
                except subprocess.TimeoutExpired:
                    failures += 1
                    print('FAIL %s: `%s\' did not end within %d s' % (where, command, TIMEOUT))
                    continue
                compare = mark != 'no-output' and any(l.strip() for l in shown)
                if compare and not matches(shown, output):
                    failures += 1
                    print('FAIL %s: `%s\' (exit status %d) prints\n  %s\nwhere the README shows\n  %s'
                          % (where, command, status, '\n  '.join(output),
                             '\n  '.join(shown)))
                elif not compare and status != 0:
                    failures += 1
                    print('FAIL %s: `%s\' exits with %d:\n  %s' % (
                        where, command, status, '\n  '.join(output[-20:])))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print('%d of %d README example(s) failed' % (failures, ran))
        return 1
    print('all %d README examples ran as the README shows' % ran)
    return 0


if __name__ == '__main__':
    sys.exit(main())
