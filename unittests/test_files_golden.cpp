/* Golden whole-disc check of every control file: INFO, ENTRIES, TRACKS.SVD,
   SEARCH.DAT, SCANDATA.DAT, PSD and LOT (standard and extended, and each
   descriptor alone), with the messages the writers log, for the discs of
   fixtures/disc.h under every disc type, past the limits of the formats,
   without sequences and with an unknown type.

   The expected text is data/control_files.golden: per file its name and
   size, then every 16-byte row that holds a byte other than the file's
   fill (0x00, 0xFF for the LOT) as "offset: bytes".  Assertion messages are
   kept without their line numbers.  After a deliberate change of a format
   or a message, regenerate it with STRAND_UPDATE_GOLDEN=1 and review the
   difference. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "pbc.h"
#include "support.h"
#include "vcd_obj.h"

#include "fixtures/disc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the golden text in one stream. The text is compared as a whole, so the order of the
// title, file and messages calls is part of what is checked.
class Golden {
public:
  void title (const std::string &label) { out_ << "=== " << label << "\n"; }

  // A row of nothing but the fill byte is left out and shows only as a gap between offsets: a
  // 2048-byte file whose one set byte is at 20 gives its heading and the row at offset 16. The
  // size in the heading still records how long a blank file is.
  void file (const char *name, const Bytes &b, uint8_t fill = 0)
  {
    out_ << "file " << name << " " << b.size () << "\n";
    char line[128];
    for (size_t row = 0; row < b.size (); row += 16)
      {
        // The last row may be short, since descriptors are cut to their own length.
        const size_t end = std::min (b.size (), row + 16);
        bool plain = true;
        for (size_t i = row; i < end; i++)
          plain = plain && b[i] == fill;
        if (plain)
          continue;
        // n is the write position: seven characters for an offset below a million and its colon,
        // then three per byte, so a full row takes 55 of the 128.
        int n = snprintf (line, sizeof line, "%6zu:", row);
        for (size_t i = row; i < end; i++)
          n += snprintf (line + n, sizeof line - n, " %02x", b[i]);
        out_ << line << "\n";
      }
  }

  void messages (LogCapture &log)
  {
    static const std::regex line_number ("line [0-9]+");
    for (const auto &m : log.messages ())
      out_ << "log " << m.first << " " << std::regex_replace (m.second, line_number, "line N")
           << "\n";
    // Emptied here so that the next disc lists just its own messages.
    log.clear ();
  }

  std::string text () const { return out_.str (); }

private:
  std::ostringstream out_;
};

// Rounds up to whole 2048-byte sectors: 1 gives 2048, 2049 gives 4096, and 0 stays an empty
// buffer.
Bytes sectors_for (uint32_t bytes) { return Bytes ((bytes + 2047) / 2048 * 2048, 0); }

void all_files (Golden &g, LogCapture &log, const std::string &label, scn::ScnDisc &d)
{
  VcdObj *obj = d.obj;
  g.title (label);
  // Laid out anew on each call, before a size is asked for or a file written, so a caller may
  // alter a node and pass the same disc again.
  _vcd_pbc_layout (obj);

  Bytes sector (2048);
  set_info_vcd (obj, sector.data ());
  g.file ("info", sector);
  if (_cdio_list_length (obj->mpeg_sequence_list))
    {
      Bytes entries (2048);
      set_entries_vcd (obj, entries.data ());
      g.file ("entries", entries);
    }
  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD))
    {
      Bytes tracks (2048);
      set_tracks_svd (obj, tracks.data ());
      g.file ("tracks", tracks);
      Bytes search = sectors_for (get_search_dat_bytes (obj));
      set_search_dat (obj, search.data ());
      g.file ("search", search);
      Bytes scandata = sectors_for (get_scandata_dat_bytes (obj));
      set_scandata_dat (obj, scandata.data ());
      g.file ("scandata", scandata);
    }
  for (bool ext : { false, true })
    {
      // The standard pass needs playback control alone, the extended one _CAP_PBC_X as well; a
      // disc without either adds no PSD, LOT or descriptor text.
      if ((ext && !_vcd_obj_has_cap_p (obj, _CAP_PBC_X)) || !_vcd_pbc_available (obj))
        continue;
      Bytes psd = sectors_for (get_psd_size (obj, ext));
      set_psd_vcd (obj, psd.data (), ext);
      g.file (ext ? "psd_x" : "psd", psd);
      // The buffer starts as zeros while the omitted fill is 0xFF, so a row the writer leaves
      // untouched would appear in the text.
      Bytes lot (65536);
      set_lot_vcd (obj, lot.data (), ext);
      g.file (ext ? "lot_x" : "lot", lot, 0xFF);
      for (VcdPbcNode *node : d.nodes)
        {
          Bytes one (2048);
          _vcd_pbc_node_write (obj, node, one.data (), ext);
          // Cut after writing, so that the heading gives the descriptor's own length and not the
          // 2048 bytes of the scratch buffer.
          one.resize (_vcd_pbc_node_length (obj, node, ext));
          g.file ("descriptor", one);
        }
    }
  _vcd_pbc_check_unreferenced (obj);
  g.messages (log);
}

/* A disc past the formats' limits: 521 entry points, 2100 segment units, a
   sequence without access points. */
void build_limits (scn::ScnDisc &d)
{
  d.obj->iso_size = 300;
  scn::Stream big;
  // The 30 access points below run to packet 2900 and 3.19 s, inside these 3000 packets and 3.3 s.
  big.hsize = 480, big.vsize = 576, big.rate = 25, big.playing_time = 3.3, big.packets = 3000;
  for (unsigned i = 0; i < 30; i++)
    big.aps.push_back ({ i * 100, i * 0.11 });
  VcdSequence *s0 = scn::add_sequence (d.obj, big, "big", "bigstart", 150);
  for (unsigned i = 0; i < 520; i++)
    scn::add_entry (s0, ("e" + std::to_string (i)).c_str (), i, i * 0.001);
  scn::Stream noaps;
  noaps.hsize = 480, noaps.vsize = 480, noaps.rate = 29.97, noaps.playing_time = 2.2;
  noaps.packets = 40;
  scn::add_sequence (d.obj, noaps, "noaps", nullptr, 4000);
  scn::Stream still;
  still.still_vsize = 480, still.packets = 10;
  // Three items of 700 make up the 2100 segment units.
  for (int i = 0; i < 3; i++)
    scn::add_segment (d.obj, still, ("seg" + std::to_string (i)).c_str (), 700);
  VcdPbcNode *p = d.node (VCD_PBC_PLAY_LIST, "p");
  // The list mixes segments, two late entries and the sequence without access points, so
  // references to each kind are written too.
  for (const char *item : { "seg0", "seg1", "seg2", "e499", "e510", "noaps" })
    _cdio_list_append (p->play_items, strdup (item));
  d.append (p);
}

std::string golden_text ()
{
  {
    /* The start-up banner, once per process, is not the writers'. */
    LogCapture banner;
    vcd_obj_destroy (vcd_obj_new (VCD_TYPE_VCD2));
  }
  LogCapture log;
  Golden g;
  const vcd_type_t types[] = { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_VCD2, VCD_TYPE_SVCD,
                               VCD_TYPE_HQVCD };
  for (vcd_type_t t : types)
    {
      // The label holds the enum's number, so renumbering vcd_type_t changes the golden text even
      // if no file changes.
      const std::string type = std::to_string (t);
      {
        scn::ScnDisc d (t);
        scn::build_svcd (d);
        all_files (g, log, "build_svcd as type " + type, d);
      }
      {
        scn::ScnDisc d (t);
        scn::build_vcd2 (d);
        all_files (g, log, "build_vcd2 as type " + type, d);
      }
    }
  {
    scn::ScnDisc d (VCD_TYPE_SVCD);
    scn::build_svcd (d);
    vcd_obj_set_param_bool (d.obj, VCD_PARAM_SVCD_VCD3_ENTRYSVD, true);
    vcd_obj_set_param_bool (d.obj, VCD_PARAM_SVCD_VCD3_TRACKSVD, true);
    all_files (g, log, "build_svcd with the VCD 3.0 ENTRIES and TRACKS", d);
  }
  {
    scn::ScnDisc d (VCD_TYPE_SVCD);
    scn::build_svcd (d);
    VcdPbcNode *menu = d.nodes[1];
    menu->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
    // play_item is heap memory owned by the node: the old string is freed and the new one must
    // come from strdup.
    free (menu->play_item);
    menu->play_item = strdup ("s0start");
    all_files (g, log, "build_svcd, menu in multi-default mode", d);
    // The same disc goes through a second time, with the default play item set above still in
    // place.
    menu->selection_mode = VCD_SELECTION_MULTI_DEFAULT_NO_NUM;
    menu->base_selection = 0;
    all_files (g, log, "build_svcd, menu in multi-default mode without numbers, BSN 0", d);
  }
  {
    scn::ScnDisc d (VCD_TYPE_SVCD);
    build_limits (d);
    all_files (g, log, "limits", d);
  }
  {
    scn::ScnDisc d (VCD_TYPE_SVCD);
    all_files (g, log, "an SVCD without sequences", d);
  }
  {
    scn::ScnDisc d (VCD_TYPE_VCD2);
    scn::build_vcd2 (d);
    // Changed after the build, so the fixture still works on a known type and just the later calls
    // meet the unknown one.
    d.obj->type = 9;
    all_files (g, log, "build_vcd2 turned into an unknown type", d);
  }
  return g.text ();
}

std::string golden_path () { return test_data ("control_files.golden"); }

TEST (ControlFilesGolden, EveryFileOfTheFixtureDiscsIsUnchanged)
{
  const std::string actual = golden_text ();
  // The variable's presence counts, not its value: even 0 or an empty string rewrites the file.
  if (getenv ("STRAND_UPDATE_GOLDEN"))
    {
      // The temporary stream closes at the end of this statement, so the file is written out
      // before the test is skipped.
      std::ofstream (golden_path ()) << actual;
      GTEST_SKIP () << "wrote " << golden_path ();
    }

  std::ifstream in (golden_path ());
  ASSERT_TRUE (in.good ()) << "missing " << golden_path ();
  std::stringstream expected;
  expected << in.rdbuf ();

  if (actual == expected.str ())
    return;
  std::istringstream a (actual), e (expected.str ());
  std::string la, le;
  for (unsigned n = 1;; n++)
    {
      const bool more_a = bool (std::getline (a, la));
      const bool more_e = bool (std::getline (e, le));
      if (!more_a && !more_e)
        break;
      // Stops at the first difference. Comparing the two flags catches a text that ends early
      // where the other goes on with a blank line, as both strings are then empty.
      if (la != le || more_a != more_e)
        FAIL () << "line " << n << " differs:\n  expected: " << le << "\n  actual:   " << la;
    }
}

} // namespace
