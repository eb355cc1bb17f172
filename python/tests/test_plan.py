"""Any video in from Python: the plan of a set of files is the document
orvalen --check --json prints, and carrying it out converts what it must
and writes a disc the library reads back, with one progress for the job."""

import json
import os
import subprocess
from pathlib import Path

import pytest

import strand

BUILD = Path(os.environ["STRAND_BUILD_DIR"])
DATA = Path(os.environ["STRAND_TEST_DATA"])
ORVALEN = BUILD / "frontends" / "cli" / "orvalen"

pytestmark = pytest.mark.skipif(not hasattr(strand._strand, "Plan"),
                                reason="built without libstrand-media")


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """One second of H.264 and AAC in MP4: converted for any Video CD."""
    path = tmp_path_factory.mktemp("clip") / "clip.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                    "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest", str(path)], check=True)
    return path


def test_the_plan_is_what_orvalen_checks(clip, tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a video\n")
    cases = [
        ([DATA / "vcd_ntsc.mpg", clip], {}, ["taken", "converted"], True),
        ([DATA / "vcd_ntsc.mpg", clip], {"convert": False}, ["taken", "refused"], False),
        ([DATA / "vcd_ntsc.mpg", text], {}, ["taken", "refused"], False),
    ]
    for files, options, actions, authorable in cases:
        plan = strand.plan(files, type="vcd2.0", **options)
        assert [f["action"] for f in plan.document["files"]] == actions, options
        assert plan.authorable is authorable
        args = [ORVALEN, "-t", "vcd2.0", "--check", "--json"]
        if not options.get("convert", True):
            args.append("--no-convert")
        printed = subprocess.run(args + [str(f) for f in files],
                                 capture_output=True, text=True).stdout
        assert plan.document == json.loads(printed), options


def test_author_converts_and_writes_with_one_progress(clip, tmp_path):
    plan = strand.plan([DATA / "vcd_ntsc.mpg", clip], type="vcd2.0", norm="ntsc")
    seen = []
    cue = plan.author(tmp_path / "disc", label="PLANNED",
                      progress=lambda done, total: seen.append((done, total)))
    assert cue == str(tmp_path / "disc") + ".cue"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["disc.bin", "disc.cue"], \
        "the conversion does not stay"
    dones = [d for d, _ in seen]
    assert dones == sorted(dones) and seen[-1][0] == seen[-1][1]
    with strand.open(cue) as disc:
        report = disc.report()
    assert report["iso9660"]["volume_id"] == "PLANNED"
    assert len(report["tracks"]) == 2
    with pytest.raises(strand.Error):
        plan.author(tmp_path / "again")  # once per plan


def test_refusals_leave_nothing(clip, tmp_path):
    with pytest.raises(strand.Error, match="notes.txt"):
        bad = tmp_path / "notes.txt"
        bad.write_text("no video\n")
        strand.plan([bad]).author(tmp_path / "bad")
    with pytest.raises(strand.Error, match="norm"):
        strand.plan([clip], norm="secam")

    def stop(done, total):
        if done > 0:
            raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        strand.plan([clip]).author(tmp_path / "stopped", progress=stop)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["notes.txt"]
