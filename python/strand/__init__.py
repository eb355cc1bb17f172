"""libstrand for Python: Video CD discs and images.

    import strand
    with strand.open("disc.cue") as disc:
        report = disc.report()                 # what `marlo -i disc.cue --json` prints
        print(report["disc"]["type_name"], len(report["tracks"]), "tracks")
        verdict = disc.verify(progress=lambda done, total: None)
        result = disc.rip("ripped")            # ripped/sequence-01.mpg, ..., SHA256SUMS
    strand.author("new", ["a.mpg", "b.mpg"], type="vcd2.0")   # new.bin, new.cue
    plan = strand.plan(["holiday.mp4", "party.mpg"], type="svcd")
    print(plan.document["disc"], plan.authorable)   # what `orvalen --check --json` prints
    plan.author("holiday", progress=lambda done, total: None)  # converts, then writes

Every call that fails raises strand.Error with the reason in one line; the
library's warnings go to the logger "strand" of Python's logging.
"""

import json as _json

from . import _strand
from ._strand import Error, REPORT_SCHEMA_VERSION

__all__ = ["Error", "Disc", "Plan", "open", "author", "plan", "version",
           "REPORT_SCHEMA_VERSION"]

version = _strand.version


class Disc:
    """An opened disc or image (a cue sheet, cdrdao TOC, NRG or a drive)."""

    def __init__(self, path):
        self._disc = _strand.Disc(str(path))

    @property
    def source(self):
        """The disc's name as it was opened."""
        return self._disc.source

    @property
    def type(self):
        """"vcd1.0", "vcd1.1", "vcd2.0", "svcd" or "hqvcd"."""
        return self._disc.type

    def report(self):
        """The disc's report as Python data: the document `marlo --json` prints
        (its shape: marlo.schema.json), "verify" None."""
        return _json.loads(self._disc.report_json())

    def verify(self, progress=None, repair=None):
        """Checks every sector; gives the document the report's "verify" member
        holds (every run of bad sectors, "damaged_ranges": first, count,
        faults, what it hits), with "status" beside it: "clean" or "damaged".  progress(done, total) is called as sectors are checked;
        repair names a BIN to write with every mendable sector mended."""
        return _strand.verify(self.source, progress=progress, repair=repair)

    def rip(self, output_dir=None, force=False, progress=None):
        """Copies every track, segment item and file into output_dir (made
        when missing; files already there are replaced only with force) with
        SHA256SUMS, all or nothing.  Gives {"status": "ok" or "damaged",
        "items": [...]}: each item's name, SHA-256, entry points, pauses and
        the sectors that could not be read.  Without output_dir, nothing is
        written and the items are only read."""
        return _strand.rip(self.source, output_dir=None if output_dir is None
                           else str(output_dir), force=force, progress=progress)

    def close(self):
        self._disc.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def open(path):
    """Opens a disc or image: a strand.Disc."""
    return Disc(path)


def author(output, sequences, type="vcd2.0", segments=(), label=None, progress=None):
    """Writes output.bin and output.cue: a disc of the given type with one
    track per MPEG program stream of sequences and one segment item per
    stream of segments, taken as they are (streams that do not suit the type
    are refused).  progress(done, total) is called as sectors are written.
    Gives the cue sheet's path."""
    return _strand.author(str(output), [str(s) for s in sequences], type,
                          segments=[str(s) for s in segments], label=label,
                          progress=progress)


class Plan:
    """What would be done with a set of files for a disc type, decided before
    anything is converted or written: each file taken as it is, converted or
    refused, with the rules that decided it; the disc's norm, size and how
    full it is.  Made by strand.plan."""

    def __init__(self, files, type="vcd2.0", norm=None, cd_minutes=80,
                 overburn=False, convert=True, split=False, fill=False,
                 two_pass=False):
        if not hasattr(_strand, "Plan"):
            raise Error("this build has no libstrand-media: nothing can be "
                        "planned or converted")
        self._plan = _strand.Plan([str(f) for f in files], type, norm=norm,
                                  cd_minutes=cd_minutes, overburn=overburn,
                                  convert=convert, split=split, fill=fill,
                                  two_pass=two_pass)
        self.document = _json.loads(self._plan.json())

    @property
    def authorable(self):
        """Whether the disc can be made (else document["problem"] says why)."""
        return self.document["authorable"]

    def author(self, output, label=None, progress=None, temp_dir=None):
        """Carries the plan out: converts what it converts (into temp_dir,
        beside the output by default; removed afterwards) and writes
        output.bin and output.cue, both or neither.  progress(done, total)
        is called over the whole job, conversions included; an exception it
        raises stops the job and is raised again.  Once per plan.  Gives the
        cue sheet's path."""
        return self._plan.author(str(output), label=label, progress=progress,
                                 temp_dir=None if temp_dir is None
                                 else str(temp_dir))


def plan(files, type="vcd2.0", norm=None, cd_minutes=80, overburn=False,
         convert=True, split=False, fill=False, two_pass=False):
    """The plan of files (any video FFmpeg reads) for a disc of the given
    type: a strand.Plan, whose document is what `orvalen --check --json`
    prints.  norm is None (each file kept in its own), "ntsc" or "pal";
    convert=False refuses what does not suit instead of converting it."""
    return Plan(files, type, norm=norm, cd_minutes=cd_minutes,
                overburn=overburn, convert=convert, split=split, fill=fill,
                two_pass=two_pass)
