#!/usr/bin/env python3
"""Plans a Video CD from any videos and authors it, then reads it back.

    plan_and_author.py [--type=svcd] OUTPUT VIDEO...

Prints what the plan does with each file (taken as it is, converted or
refused, and why), writes OUTPUT.bin and OUTPUT.cue with one progress line
for the whole job, and lists the tracks of the disc written."""

import sys

import strand


def main(argv):
    disc_type = "vcd2.0"
    if argv and argv[0].startswith("--type="):
        disc_type = argv.pop(0).split("=", 1)[1]
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    output, videos = argv[0], argv[1:]

    plan = strand.plan(videos, type=disc_type)
    for f in plan.document["files"]:
        print(f"{f['file']}: {f['action']}" + (f" ({f['problem']})" if "problem" in f else ""))
    if not plan.authorable:
        print(f"cannot author: {plan.document['problem']}", file=sys.stderr)
        return 1

    def progress(done, total):
        print(f"\r{100 * done // max(total, 1):3d}%", end="", file=sys.stderr, flush=True)

    cue = plan.author(output, progress=progress)
    print(file=sys.stderr)
    with strand.open(cue) as disc:
        report = disc.report()
    print(f"{cue}: {report['disc']['type_name']}, "
          + ", ".join(t["id"] for t in report["tracks"]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except strand.Error as e:
        print(f"plan_and_author.py: {e}", file=sys.stderr)
        sys.exit(1)
