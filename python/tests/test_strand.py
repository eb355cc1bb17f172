"""The Python module over the library: the report is the document marlo
prints, the rip gives the bytes the library's other callers get, verify
and author report progress, and refusals are strand.Error."""

import hashlib
import json
import logging
import os
import subprocess
from pathlib import Path

import pytest

import strand

BUILD = Path(os.environ["STRAND_BUILD_DIR"])
DATA = Path(os.environ["STRAND_TEST_DATA"])
MARLO = BUILD / "frontends" / "cli" / "marlo"
TENNICK = BUILD / "frontends" / "xml" / "tennick"


@pytest.fixture(scope="module")
def disc(tmp_path_factory):
    """A VCD 2.0 of two tracks and a still, authored through the module."""
    base = tmp_path_factory.mktemp("disc") / "disc"
    cue = strand.author(base, [DATA / "vcd_ntsc.mpg"] * 2, type="vcd2.0",
                        segments=[DATA / "still.mpg"], label="PYTHON")
    assert cue == str(base) + ".cue"
    return cue


def files_below(top):
    return {str(p.relative_to(top)): p.read_bytes()
            for p in Path(top).rglob("*") if p.is_file()}


def test_report_is_what_marlo_prints(disc):
    with strand.open(disc) as d:
        assert d.type == "vcd2.0"
        report = d.report()
    printed = subprocess.run([MARLO, "-i", disc, "--json"], check=True,
                             capture_output=True, text=True).stdout
    assert report == json.loads(printed)
    assert report["schema_version"] == strand.REPORT_SCHEMA_VERSION
    assert report["iso9660"]["volume_id"] == "PYTHON"
    assert [t["id"] for t in report["tracks"]] == ["track-1", "track-2"]
    assert report["segments"][0]["kind"] == "still"


def test_rip_gives_the_bytes_tennick_gets(disc, tmp_path):
    seen = []
    result = strand.open(disc).rip(tmp_path / "py", progress=lambda d, t: seen.append((d, t)))
    assert result["status"] == "ok"
    assert seen and seen[-1][0] == seen[-1][1]
    subprocess.run([TENNICK, "-q", "--input=" + disc, "--output-dir=" + str(tmp_path / "c")],
                   check=True)
    ours, theirs = files_below(tmp_path / "py"), files_below(tmp_path / "c")
    # tennick adds its description (and lists it in SHA256SUMS)
    assert set(ours) == set(theirs) - {"videocd.xml"}
    for name, data in ours.items():
        if name != "SHA256SUMS":
            assert data == theirs[name], name
    items = [i for i in result["items"] if i["kind"] != "directory"]
    assert {i["name"] for i in items} == set(ours) - {"SHA256SUMS"}
    for i in items:
        assert i["sha256"] == hashlib.sha256(ours[i["name"]]).hexdigest()
        assert i["lost"] == 0 and i["lost_ranges"] == ""
    with pytest.raises(strand.Error, match="exists") as refused:
        strand.open(disc).rip(tmp_path / "py")
    # the library's code of the failure, to decide by
    assert refused.value.code == "refused"
    assert strand.open(disc).rip(tmp_path / "py", force=True)["status"] == "ok"


def test_verify_with_progress_and_damage(disc, tmp_path):
    seen = []
    clean = strand.open(disc).verify(progress=lambda d, t: seen.append((d, t)))
    assert clean["status"] == "clean" and clean["bad"] == 0
    assert seen and seen[-1][0] == seen[-1][1]
    # one byte of a packet of the second track: one bad sector, in that track
    report = strand.open(disc).report()
    lsn = report["tracks"][1]["lsn"] + 40
    image = bytearray(Path(disc).with_suffix(".bin").read_bytes())
    image[lsn * 2352 + 500] ^= 0x40
    (tmp_path / "hurt.bin").write_bytes(image)
    (tmp_path / "hurt.cue").write_text(
        Path(disc).read_text().replace(Path(disc).with_suffix(".bin").name, "hurt.bin"))
    hurt = strand.open(tmp_path / "hurt.cue")
    verdict = hurt.verify()
    assert verdict["status"] == "damaged"
    with pytest.raises(strand.Error, match="is a directory") as refused:
        hurt.verify(repair=tmp_path)
    assert refused.value.code == "invalid argument"
    assert [(r["first"], r["count"], r["hit"], r["item"])
            for r in verdict["damaged_ranges"]] == [(lsn, 1, "sequence", "track-2")]
    # the same document as the report's "verify" member in marlo -i --verify
    printed = subprocess.run([MARLO, "-i", str(tmp_path / "hurt.cue"), "--json", "--verify"],
                             capture_output=True, text=True)
    assert printed.returncode == 1
    assert {k: v for k, v in verdict.items() if k != "status"} == \
        json.loads(printed.stdout)["verify"]
    ripped = hurt.rip()
    assert ripped["status"] == "damaged"
    lost = [(i["name"], i["lost_ranges"]) for i in ripped["items"] if i["lost"]]
    assert len(lost) == 1 and lost[0][0] == "sequence-02.mpg"


def test_refusals_are_errors(tmp_path, caplog):
    cases = [
        (lambda: strand.open(tmp_path / "missing.cue"), "missing.cue"),
        (lambda: strand.open(DATA / "vcd_ntsc.mpg"), "vcd_ntsc.mpg"),
        (lambda: strand.author(tmp_path / "x", [DATA / "vcd_ntsc.mpg"], type="dvd"),
         "unknown disc type 'dvd'"),
        (lambda: strand.author(tmp_path / "x", [], type="svcd"), "at least one track"),
        (lambda: strand.author(tmp_path / "x", [tmp_path / "none.mpg"]), "none.mpg"),
        # a stream the type cannot hold is refused, not written with a warning
        (lambda: strand.author(tmp_path / "x", [DATA / "svcd_pal.mpg"], type="vcd2.0"),
         "svcd_pal.mpg: .*MPEG2"),
        (lambda: strand.author(tmp_path / "no" / "x", [DATA / "vcd_ntsc.mpg"]), "cannot create"),
        # a link standing under the name is never written through
        (lambda: strand.author(tmp_path / "link", [DATA / "vcd_ntsc.mpg"]),
         "cannot write .*link.bin: not a regular file"),
    ]
    (tmp_path / "link.bin").symlink_to("/dev/null")
    with caplog.at_level(logging.WARNING, logger="strand"):
        for call, words in cases:
            with pytest.raises(strand.Error, match=words):
                call()
    # the reason is the exception's; a source that does not open leaves
    # nothing in the log
    assert not [r for r in caplog.records if "missing.cue" in r.getMessage()]
    assert [p.name for p in tmp_path.iterdir()] == ["link.bin"]
    assert isinstance(strand.Error("x"), RuntimeError)


def test_a_progress_callback_that_raises_stops_the_writing(tmp_path):
    def stop(done, total):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        strand.author(tmp_path / "stopped", [DATA / "vcd_ntsc.mpg"], progress=stop)
    # nothing half-written is left, under the final names or staged
    assert list(tmp_path.iterdir()) == []
