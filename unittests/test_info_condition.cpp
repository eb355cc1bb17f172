/* The reader on damaged discs: every control sector it takes is checked,
   mended where the parity can, and otherwise its file counts as missing;
   the disc still opens with its tracks, and the reader says which facts
   are known, rebuilt or lost and which sectors were damaged. */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "condition.h"
#include "fixtures/authored_image.h"
#include "info.h"
#include "layout.h"
#include "support.h"
#include "verify.h"

namespace {

using authored::Image;

const authored::Authored &VCD2 = authored::DISCS[1];
const authored::Authored &SVCD = authored::DISCS[2];

/* Where a file of the undamaged disc lies. */
lsn_t lsn_of (const vcdinfo_obj_t *v, const char *path)
{
  vcdinfo_file_t f;
  EXPECT_TRUE (vcdinfo_find_file (v, path, &f)) << path;
  return f.lsn;
}

struct Opened {
  vcdinfo_obj_t *obj = nullptr;
  vcdinfo_open_return_t result = VCDINFO_OPEN_FAILED;
  explicit Opened (Image &im) { result = im.open (&obj); }
  ~Opened () { vcdinfo_close (obj); }
};

/* The damage run that holds `lsn', or NULL. */
bool run_at (const vcdinfo_obj_t *v, lsn_t lsn, vcdinfo_damage_t *d)
{
  for (unsigned n = 0; vcdinfo_get_damage (v, n, d); n++)
    if (d->lsn <= lsn && lsn < d->lsn + lsn_t (d->count))
      return true;
  return false;
}

TEST (InfoCondition, SoundDiscsAreKnownAndUndamaged)
{
  for (const authored::Authored &a : authored::DISCS)
    {
      SCOPED_TRACE (vcdinfo_get_type_name (a.type));
      Image im (a);
      LogCapture log;
      Opened o (im);
      ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
      const bool read = a.pbc && vcdinfo_read_psd (o.obj);
      EXPECT_EQ (read, a.pbc);
      EXPECT_FALSE (vcdinfo_is_damaged (o.obj));
      EXPECT_EQ (vcdinfo_get_num_damaged (o.obj), 0u);
      for (vcdinfo_fact_t f : { VCDINFO_FACT_TYPE, VCDINFO_FACT_VOLUME, VCDINFO_FACT_FILES,
                                VCDINFO_FACT_ALBUM, VCDINFO_FACT_ENTRIES })
        EXPECT_EQ (vcdinfo_get_fact_state (o.obj, f), VCDINFO_FACT_KNOWN) << vcdinfo_fact_name (f);
      const vcdinfo_fact_state_t with_pbc = a.pbc ? VCDINFO_FACT_KNOWN : VCDINFO_FACT_ABSENT;
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_PBC), with_pbc);
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_SEGMENTS), with_pbc);
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_TRACKS),
                 a.svcd ? VCDINFO_FACT_KNOWN : VCDINFO_FACT_ABSENT);
      EXPECT_EQ (vcdinfo_get_num_chapters (o.obj), vcdinfo_get_num_entries (o.obj));
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
    }
}

/* One control sector zeroed at a time: the disc opens as the type it is,
   with all its tracks; the damaged file is named by the sector and the
   fact it carried is rebuilt or lost; nothing from the damaged sector is
   taken for data. */
TEST (InfoCondition, AZeroedControlSectorNeverHidesTheDisc)
{
  struct Case {
    const char *name;
    const authored::Authored &disc;
    std::function<lsn_t (const vcdinfo_obj_t *)> sector; /* on the undamaged disc */
    const char *file;                                    /* the damage run's file */
    vcdinfo_fact_t fact;
    vcdinfo_fact_state_t state;
    const char *warning;
  };
  const auto at = [] (lsn_t lsn) { return [lsn] (const vcdinfo_obj_t *) { return lsn; }; };
  const auto file = [] (const char *path) {
    return [path] (const vcdinfo_obj_t *v) { return lsn_of (v, path); };
  };
  const auto l_path_table = [] (const vcdinfo_obj_t *v) {
    const uint8_t *pvd = reinterpret_cast<const uint8_t *> (vcdinfo_get_pvd (v));
    return lsn_t (pvd[140] | pvd[141] << 8 | pvd[142] << 16);
  };
  const Case cases[] = {
    { "volume descriptor", VCD2, at (16), "volume descriptor", VCDINFO_FACT_FILES,
      VCDINFO_FACT_LOST, "no file system" },
    { "INFO (VCD 2.0)", VCD2, at (150), "/VCD/INFO.VCD;1", VCDINFO_FACT_TYPE,
      VCDINFO_FACT_RECONSTRUCTED, "taken from the names of its files" },
    { "INFO (SVCD)", SVCD, at (150), "/SVCD/INFO.SVD;1", VCDINFO_FACT_PBC, VCDINFO_FACT_LOST,
      "the playback control are lost" },
    { "ENTRIES", VCD2, at (151), "/VCD/ENTRIES.VCD;1", VCDINFO_FACT_ENTRIES,
      VCDINFO_FACT_RECONSTRUCTED, "chapters are taken from the CD table of contents" },
    { "ENTRIES.SVD", SVCD, at (151), "/SVCD/ENTRIES.SVD;1", VCDINFO_FACT_ENTRIES,
      VCDINFO_FACT_RECONSTRUCTED, "the chapter list (ENTRIES) is damaged (sector 151)" },
    { "a LOT sector", VCD2, at (160), "/VCD/LOT.VCD;1", VCDINFO_FACT_PBC, VCDINFO_FACT_LOST,
      "its lists are left out" },
    { "the PSD", SVCD, file ("/SVCD/PSD.SVD;1"), "/SVCD/PSD.SVD;1", VCDINFO_FACT_PBC,
      VCDINFO_FACT_LOST, "the playback control (LOT, PSD) is damaged" },
    { "PSD_X", VCD2, file ("/EXT/PSD_X.VCD;1"), "/EXT/PSD_X.VCD;1", VCDINFO_FACT_EXTENDED_PBC,
      VCDINFO_FACT_LOST, "LOT_X, PSD_X" },
    { "LOT_X", VCD2, file ("/EXT/LOT_X.VCD;1"), "/EXT/LOT_X.VCD;1", VCDINFO_FACT_EXTENDED_PBC,
      VCDINFO_FACT_LOST, "LOT_X, PSD_X" },
    { "TRACKS.SVD", SVCD, file ("/SVCD/TRACKS.SVD;1"), "/SVCD/TRACKS.SVD;1", VCDINFO_FACT_TRACKS,
      VCDINFO_FACT_LOST, "tracks are taken from the CD table of contents" },
    { "SEARCH.DAT", SVCD, file ("/SVCD/SEARCH.DAT;1"), "/SVCD/SEARCH.DAT;1", VCDINFO_FACT_SEARCH,
      VCDINFO_FACT_LOST, "the search table (SEARCH.DAT) is damaged" },
    { "SCANDATA.DAT", SVCD, file ("/EXT/SCANDATA.DAT;1"), "/EXT/SCANDATA.DAT;1",
      VCDINFO_FACT_SCANDATA, VCDINFO_FACT_LOST, "the scan table (SCANDATA.DAT) is damaged" },
    { "the VCD directory", VCD2, file ("/VCD"), "/VCD", VCDINFO_FACT_FILES, VCDINFO_FACT_INCOMPLETE,
      "directory /VCD is damaged" },
    { "the root directory", SVCD, file ("/"), "/", VCDINFO_FACT_FILES, VCDINFO_FACT_INCOMPLETE,
      "read where the path table places them" },
    { "the L path table", VCD2, l_path_table, "L path table", VCDINFO_FACT_FILES,
      VCDINFO_FACT_KNOWN, "the L path table is damaged" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      Image im (c.disc);
      lsn_t lsn;
      unsigned tracks, files;
      {
        Opened sound (im);
        ASSERT_EQ (sound.result, VCDINFO_OPEN_FOUND);
        lsn = c.sector (sound.obj);
        tracks = vcdinfo_get_num_tracks (sound.obj);
        files = vcdinfo_get_num_files (sound.obj);
      }
      im.damage (uint32_t (lsn));
      LogCapture log;
      Opened o (im);
      ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
      vcdinfo_read_psd (o.obj);
      EXPECT_EQ (vcdinfo_get_vcd_type (o.obj), c.disc.type);
      EXPECT_EQ (vcdinfo_get_num_tracks (o.obj), tracks);
      EXPECT_TRUE (vcdinfo_is_damaged (o.obj));
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, c.fact), c.state)
        << vcdinfo_fact_state_name (vcdinfo_get_fact_state (o.obj, c.fact));
      vcdinfo_damage_t d;
      ASSERT_TRUE (run_at (o.obj, lsn, &d));
      EXPECT_STREQ (d.file, c.file);
      EXPECT_FALSE (d.mended);
      EXPECT_TRUE (d.faults & VCD_FAULT_SYNC);
      EXPECT_TRUE (log.contains (VCD_LOG_WARN, c.warning));
      EXPECT_FALSE (log.contains (VCD_LOG_ERROR, ""));
      /* a directory the path table finds again, or a table the tree
         stands in for, loses no file */
      if (c.fact == VCDINFO_FACT_FILES && c.state != VCDINFO_FACT_LOST && strcmp (c.file, "/VCD"))
        {
          EXPECT_EQ (vcdinfo_get_num_files (o.obj), files);
        }
    }
}

/* What a lost file leaves: no buffer, nothing guessed. */
TEST (InfoCondition, LostFilesAreAnsweredAsAbsent)
{
  Image im (VCD2);
  im.damage (150, 2); /* INFO and ENTRIES */
  Opened o (im);
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_num_entries (o.obj), 0u);
  EXPECT_EQ (vcdinfo_get_num_segments (o.obj), 0u);
  EXPECT_FALSE (vcdinfo_has_pbc (o.obj));
  EXPECT_FALSE (vcdinfo_read_psd (o.obj));
  EXPECT_EQ (vcdinfo_get_psd_x (o.obj), nullptr);
  for (vcdinfo_fact_t f :
       { VCDINFO_FACT_ALBUM, VCDINFO_FACT_SEGMENTS, VCDINFO_FACT_PBC, VCDINFO_FACT_EXTENDED_PBC })
    EXPECT_EQ (vcdinfo_get_fact_state (o.obj, f), VCDINFO_FACT_LOST) << vcdinfo_fact_name (f);
  /* the chapters: one a track, at its start */
  ASSERT_EQ (vcdinfo_get_num_chapters (o.obj), unsigned (vcdinfo_get_num_tracks (o.obj)));
  for (unsigned n = 0; n < vcdinfo_get_num_chapters (o.obj); n++)
    {
      track_t t;
      lsn_t lsn;
      ASSERT_TRUE (vcdinfo_get_chapter (o.obj, n, &t, &lsn));
      EXPECT_EQ (t, n + 1);
      EXPECT_EQ (lsn, vcdinfo_get_track_lsn (o.obj, t));
    }
  EXPECT_FALSE (vcdinfo_get_chapter (o.obj, vcdinfo_get_num_chapters (o.obj), nullptr, nullptr));
}

/* One wrong byte in each control file: the parity mends it, the reader
   answers exactly as for the undamaged disc and notes each sector as
   mended. */
TEST (InfoCondition, MendedSectorsReadAsSound)
{
  for (const authored::Authored *a : { &VCD2, &SVCD })
    {
      Image im (*a);
      std::vector<lsn_t> sectors { 16, 150, 151, 152, 184 };
      std::vector<uint8_t> entries, info;
      {
        Opened sound (im);
        ASSERT_EQ (sound.result, VCDINFO_OPEN_FOUND);
        entries.assign (static_cast<const uint8_t *> (vcdinfo_get_entries (sound.obj)),
                        static_cast<const uint8_t *> (vcdinfo_get_entries (sound.obj)) + 2048);
        info.assign (static_cast<const uint8_t *> (vcdinfo_get_info (sound.obj)),
                     static_cast<const uint8_t *> (vcdinfo_get_info (sound.obj)) + 2048);
        sectors.push_back (lsn_of (sound.obj, "/"));
      }
      for (lsn_t lsn : sectors)
        im.flip (uint32_t (lsn), Image::DATA + 7);
      LogCapture log;
      Opened o (im);
      ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
      EXPECT_TRUE (vcdinfo_read_psd (o.obj));
      EXPECT_EQ (memcmp (vcdinfo_get_entries (o.obj), entries.data (), 2048), 0);
      EXPECT_EQ (memcmp (vcdinfo_get_info (o.obj), info.data (), 2048), 0);
      for (vcdinfo_fact_t f : { VCDINFO_FACT_TYPE, VCDINFO_FACT_VOLUME, VCDINFO_FACT_FILES,
                                VCDINFO_FACT_ENTRIES, VCDINFO_FACT_PBC })
        EXPECT_EQ (vcdinfo_get_fact_state (o.obj, f), VCDINFO_FACT_KNOWN);
      EXPECT_TRUE (vcdinfo_is_damaged (o.obj));
      EXPECT_EQ (vcdinfo_get_num_damaged (o.obj), sectors.size ());
      for (lsn_t lsn : sectors)
        {
          vcdinfo_damage_t d;
          ASSERT_TRUE (run_at (o.obj, lsn, &d)) << lsn;
          EXPECT_TRUE (d.mended);
          EXPECT_EQ (d.count, 1u);
        }
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
      EXPECT_TRUE (log.contains (VCD_LOG_INFO, "mended by its parity"));
    }
}

/* INFO lost and nothing left of the file system: the tracks' streams say
   the type; nothing at all says it: the disc is none, as before. */
TEST (InfoCondition, TheTypeComesFromTheStreamsWhenNothingElseSurvives)
{
  for (const authored::Authored *a : { &VCD2, &SVCD })
    {
      Image im (*a);
      im.damage (16);
      im.damage (150);
      LogCapture log;
      Opened o (im);
      ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
      EXPECT_EQ (vcdinfo_get_vcd_type (o.obj), a->type);
      EXPECT_TRUE (log.contains (VCD_LOG_WARN, "taken from the streams of its tracks"));
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_TYPE), VCDINFO_FACT_RECONSTRUCTED);
    }
  /* cut before the first track: no stream to say it either */
  Image im (VCD2);
  lsn_t first_track;
  {
    Opened sound (im);
    ASSERT_EQ (sound.result, VCDINFO_OPEN_FOUND);
    first_track = vcdinfo_get_track_lsn (sound.obj, 1);
  }
  im.damage (16);
  im.damage (150);
  im.bin ().resize (size_t (first_track - 150) * Image::RAW);
  LogCapture log;
  vcdinfo_obj_t *v = nullptr;
  EXPECT_NE (im.open (&v), VCDINFO_OPEN_FOUND);
  EXPECT_EQ (v, nullptr);
  EXPECT_FALSE (log.contains (VCD_LOG_WARN, "is damaged"));
}

} // namespace
