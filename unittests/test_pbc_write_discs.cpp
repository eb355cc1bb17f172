/* Whole-disc checks of the PSD and LOT writers: discs built by hand,
   every file compared byte for byte. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pbc.h"
#include "support.h"
#include "vcd_obj.h"

/* Whole discs built by hand: scanned sources, records placed as the layout
   would place them, then every control file compared byte for byte. */
#include "fixtures/disc.h"

namespace scn {

using Strings = std::vector<std::string>;

// Takes its list by value, so literals and log results can be passed straight in. Comparing two
// sorted lists ignores the order of messages but still notices a missing, extra or repeated one.
inline Strings sorted (Strings v)
{
  std::sort (v.begin (), v.end ());
  return v;
}

/* A LOT: 0x0000, then the given list offsets for LIDs 1.., 0xFFFF elsewhere. */
inline Bytes lot (std::initializer_list<uint16_t> offsets)
{
  // 65536 bytes hold 32768 two-byte entries, and the entry for LID n sits at byte 2n. Filling with
  // 0xFF first makes each entry that is not set below read 0xFFFF.
  Bytes b (65536, 0xFF);
  b[0] = b[1] = 0;
  size_t at = 2;
  for (uint16_t o : offsets)
    {
      // High byte first. The values are PSD byte offsets divided by 8, so a list at byte 72 is
      // passed as 0x0009.
      b[at] = o >> 8;
      b[at + 1] = o & 0xFF;
      at += 2;
    }
  return b;
}

} // namespace scn

TEST (PbcWriteScenario, SvcdPsdAndLot)
{
  using namespace scn;
  // The capture also keeps an error from ending the program, as it does under the built-in
  // handler. That lets the writer go on past a bad list and the remaining bytes be compared.
  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  log.clear ();
  // Layout has to run before the writers and the size queries: it gives the nodes the LIDs and
  // offsets that the calls below read.
  _vcd_pbc_layout (d.obj);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "pbc: psd size 96 (extended psd 0)"));

  // Lists start on 8-byte boundaries. play1 takes 20 bytes, so the menu starts at 24; its 48 bytes
  // end at 72, the 8-byte end list ends at 80, and the 14 bytes of the last list are padded from
  // 94 to a total of 96.
  const unsigned offsets[] = { 0, 24, 72, 80 };
  for (unsigned i = 0; i < 4; i++)
    {
      EXPECT_EQ (d.nodes[i]->lid, i + 1);
      EXPECT_EQ (d.nodes[i]->psd_offset, offsets[i]);
    }
  EXPECT_EQ (d.obj->psd_size, 96u);
  EXPECT_EQ (get_psd_size (d.obj, false), 96u);
  // 48 = 20 fixed bytes + 2 selections of 2 bytes + 6 areas of 4 bytes. The areas are previous,
  // next, return and default, then one for each selection.
  EXPECT_EQ (_vcd_pbc_node_length (d.obj, d.nodes[1], false), 48u);

  Bytes psd (2048, 0);
  /* play1: seq0 = 2, e1a = entry 4 (seq1 has no default entry id) = 104,
     clip = 1000 + 2 units of the still = 1002; 12.34 s = 185/15 s; wait
     75 s = code 62 */
  put (psd, 0, { 0x10, 0x03, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x03,
                 0x00, 0xB9, 0x05, 0x3E, 0x00, 0x02, 0x00, 0x68, 0x03, 0xEA });
  /* menu: areas and flags bit 0 on SVCD; the wrong return area as given */
  put (psd, 24, { 0x18, 0x01, 0x02, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0x00, 0x00, 0x00, 0x09, 0x0A, 0x01, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x09,
                  0x00, 0x00, 0x00, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x32, 0x05, 0x28, 0x3C,
                  0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x64, 0x32, 0x00, 0x00, 0x00, 0x00 });
  // Next volume 2 and picture 1000 (0x03E8), which an SVCD end list stores. The Video CD 2.0 test
  // below expects zeros in these places.
  put (psd, 72, { 0x1F, 0x02, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00 });
  /* hidden: rejected, LID bit 15 */
  put (psd, 80,
       { 0x10, 0x00, 0x80, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00 });
  // A whole zeroed sector, though the PSD has only 96 bytes: the comparison then also catches a
  // write into the padding or past the end.
  Bytes got (2048, 0);
  log.clear ();
  set_psd_vcd (d.obj, got.data (), false);
  EXPECT_TRUE (same_bytes (got, psd));
  // The bad area is reported but still written as given, so the bytes above hold 0x32 (50) before
  // 0x28 (40).
  EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "selection 'menu': area x1 >= x2 (50 >= 40)" }));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());

  // Starting from zeros means the 0xFFFF of the unused entries must come from the writer. The
  // rejected list has LID 4 and offset 80, yet its entry is expected to stay 0xFFFF, not 0x000A.
  got.assign (65536, 0);
  set_lot_vcd (d.obj, got.data (), false);
  EXPECT_TRUE (same_bytes (got, lot ({ 0x0000, 0x0003, 0x0009 })));

  /* the rejected list is no starting point; seq1 is named only by an entry */
  log.clear ();
  _vcd_pbc_check_unreferenced (d.obj);
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ "PSD item 'hidden' is unreachable",
                                               "sequence 'seq1' is not reachable by PBC" }));
}

TEST (PbcWriteScenario, Vcd2StandardAndExtendedPsdAndLot)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_VCD2);
  build_vcd2 (d);
  log.clear ();
  _vcd_pbc_layout (d.obj);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "pbc: psd size 88 (extended psd 112)"));

  // The two PSDs drift apart after the menu, which takes 26 bytes in the standard one and 54 in
  // the extended one: 24 + 26 = 50 is padded to 56, 24 + 54 = 78 to 80. The LIDs are shared.
  const unsigned std_offsets[] = { 0, 24, 56, 64 };
  const unsigned ext_offsets[] = { 0, 24, 80, 88 };
  for (unsigned i = 0; i < 4; i++)
    {
      EXPECT_EQ (d.nodes[i]->lid, i + 1);
      EXPECT_EQ (d.nodes[i]->psd_offset, std_offsets[i]);
      EXPECT_EQ (d.nodes[i]->psd_x_offset, ext_offsets[i]);
    }
  EXPECT_EQ (get_psd_size (d.obj, false), 88u);
  EXPECT_EQ (get_psd_size (d.obj, true), 112u);
  EXPECT_EQ (_vcd_pbc_node_length (d.obj, d.nodes[1], false), 26u);
  // The 28 extra bytes are seven areas of 4 bytes: the four fixed ones and one for each of the
  // three selections.
  EXPECT_EQ (_vcd_pbc_node_length (d.obj, d.nodes[1], true), 54u);

  /* intro: e0 = 101, menu-still = 1000; 2.5 s = 37.5 -> 38; forever 255;
     65 s -> 60 */
  const Bytes intro = { 0x10, 0x02, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x03, 0x00,
                        0x03, 0x00, 0x26, 0xFF, 0x3C, 0x00, 0x65, 0x03, 0xE8 };
  const Bytes end = { 0x1F, 0, 0, 0, 0, 0, 0, 0 };
  // A target that cannot be found is written as 0xFFFF, a play item that cannot be found as 0. The
  // list keeps its 18 bytes, so the lists around it do not move.
  const Bytes broken = { 0x10, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
  // Above 60 s the wait code counts steps of 10 s, so the clipped 2000 s gives 60 + 1940 / 10 =
  // 254. Ties go to the even step: 65 s is 0.5 steps and stays at 60, while 75 s in the SVCD test
  // is 1.5 steps and becomes 62. Both PSD passes must give the same warnings.
  const Strings warnings = sorted ({ "wait time of 2001s clipped to 2000s", "loop count 200 > 127",
                                     "extended end list attributes ignored for non-SVCD" });
  const Strings errors = sorted (
    { "PSD: referenced PSD 'ghost' not found", "PSD: referenced play item 'nosuch' not found" });

  Bytes psd (2048, 0);
  put (psd, 0, intro);
  /* BSN 2, NOS 3; timeout code 254; loop byte 127 | delayed */
  put (psd, 24, { 0x18, 0x00, 0x03, 0x02, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                  0x00, 0x00, 0x07, 0xFE, 0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x03, 0x00, 0x07 });
  put (psd, 56, end);
  put (psd, 64, broken);
  Bytes got (2048, 0);
  log.clear ();
  set_psd_vcd (d.obj, got.data (), false);
  EXPECT_TRUE (same_bytes (got, psd));
  EXPECT_EQ (sorted (log.at (VCD_LOG_WARN)), warnings);
  EXPECT_EQ (sorted (log.at (VCD_LOG_ERROR)), errors);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());

  Bytes psdx (2048, 0);
  put (psdx, 0, intro);
  // Type 0x1A instead of 0x18, with the areas after the selection offsets. References to the end
  // list read 0x000A here and 0x0007 in the standard PSD, because each PSD points into itself: 80
  // / 8 against 56 / 8.
  put (psdx, 24,
       { 0x1A, 0x00, 0x03, 0x02, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
         0x00, 0x0A, 0xFE, 0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x00,
         0x00, 0x00, 0x05, 0x05, 0x32, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x01, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x03, 0x04, 0x04 });
  put (psdx, 80, end);
  put (psdx, 88, broken);
  got.assign (2048, 0);
  log.clear ();
  set_psd_vcd (d.obj, got.data (), true);
  EXPECT_TRUE (same_bytes (got, psdx));
  EXPECT_EQ (sorted (log.at (VCD_LOG_WARN)), warnings);
  EXPECT_EQ (sorted (log.at (VCD_LOG_ERROR)), errors);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());

  got.assign (65536, 0);
  set_lot_vcd (d.obj, got.data (), false);
  EXPECT_TRUE (same_bytes (got, lot ({ 0x0000, 0x0003, 0x0007, 0x0008 })));
  got.assign (65536, 0);
  set_lot_vcd (d.obj, got.data (), true);
  EXPECT_TRUE (same_bytes (got, lot ({ 0x0000, 0x0003, 0x000A, 0x000B })));
}

namespace scn {

/* Warnings and errors as "W: text" / "E: text", sorted. */
inline Strings complaints (const LogCapture &log)
{
  // The prefix keeps the level in the comparison, so an error that turns into a warning with the
  // same text still fails. Asserts are left out, and callers check them separately.
  Strings all;
  for (const std::string &m : log.at (VCD_LOG_WARN))
    all.push_back ("W: " + m);
  for (const std::string &m : log.at (VCD_LOG_ERROR))
    all.push_back ("E: " + m);
  return sorted (all);
}

// Appends to both lists in step, so that selection i and area i belong together. A null area means
// none and is written as four zero bytes. The strdup copy matters to callers whose string ends
// before the node is written, such as the loop that builds the big menus.
inline void add_selections (VcdPbcNode *n, std::initializer_list<const char *> targets)
{
  for (const char *t : targets)
    {
      _cdio_list_append (n->selections, strdup (t));
      _cdio_list_append (n->selection_areas, nullptr);
    }
}

// One rule check: setup fills a fresh node, and the node is then laid out and written alone. The
// pairs in bytes give an offset from the start of the descriptor and the bytes expected there;
// other offsets are not compared.
struct RuleCase {
  const char *id;
  vcd_pbc_kind_t kind;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*setup) (VcdPbcNode *);
  Strings complaints;
  std::vector<std::pair<size_t, Bytes>> bytes;
};

} // namespace scn

/* The per-node consistency rules on an SVCD whose items are those of the
   SVCD scenario: seq0 (2 extra entries), seq1, still (2 units), clip. */
TEST (PbcWriteScenario, SvcdConsistencyRules)
{
  using namespace scn;
  // Offsets used in the selection list cases: 0 type, 1 flags, 2 number of selections, 3 BSN, 4
  // LID, 6 previous, 8 next, 10 return, 12 default, 14 timeout, 16 wait, 17 loop, 18 play item, 20
  // selections, then the areas.
  const RuleCase cases[] = {
    { "md1",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // The given default is replaced by 0xFFFE. seq0 has its start and 2 extra entries, 3 in
        // all, against 2 selections. The delayed flag draws a warning but is still written: 1 |
        // 0x80 = 0x81.
        n->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        n->default_target = strdup ("play1");
        n->delayed_jump = true;
        n->base_selection = 2;
        n->play_item = strdup ("seq0");
        n->loops = 1;
        n->timeout_wait = -1;
        add_selections (n, { "play1", "end" });
      },
      sorted ({ "W: ignoring default target 'play1' for multi default selection 'md1'",
                "W: selection 'md1': jump timing shall be immediate",
                "E: selection 'md1': BSN != 1 for multi default selection",
                "E: selection 'md1': number of entrypoints (3 for sequence 'seq0') != number of "
                "selections (2)" }),
      { { 0, { 0x18, 0x01, 0x02, 0x02 } }, { 12, { 0xFF, 0xFE } }, { 17, { 0x81, 0x00, 0x02 } } } },
    { "md2",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // This mode writes 0xFFFD as the default. Three selections match the three entry points,
        // so no count error is expected. Loops stays 0, which repeats forever, so the timeout
        // target can never be reached.
        n->selection_mode = VCD_SELECTION_MULTI_DEFAULT_NO_NUM;
        n->default_target = strdup ("end");
        n->base_selection = 1;
        n->play_item = strdup ("e0a"); /* an entry of seq0: 3 entry points */
        n->timeout_target = strdup ("end");
        n->timeout_wait = 5;
        add_selections (n, { "play1", "end", "menu" });
      },
      sorted ({ "W: ignoring default target 'end' for multi default (w/o num) selection 'md2'",
                "W: PSD: selection 'md2': timeout target 'end' is never used due to loop "
                "count or timeout wait time given" }),
      { { 0, { 0x18, 0x01, 0x03, 0x01 } },
        { 12, { 0xFF, 0xFD, 0x00, 0x09, 0x05, 0x00, 0x00, 0x65 } } } },
    { "md3",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // With one loop, no wait and no targets, nothing can follow this list. The missing play
        // item is written as 0.
        n->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        n->base_selection = 1;
        n->loops = 1;
      },
      sorted ({ "E: selection 'md3': play nothing play item not allowed for multidefault list",
                "W: PSD: selection 'md3': neither timeout nor select target available, but "
                "neither loop count is infinite nor timeout wait time" }),
      { { 0, { 0x18, 0x01, 0x00, 0x01 } },
        { 12, { 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00 } } } },
    { "md4",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // A wait of -1 is written as 0xFF. clip is a segment item (1002 = 0x03EA), so only its
        // kind is reported, with no complaint about the number of entry points.
        n->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        n->base_selection = 1;
        n->play_item = strdup ("clip");
        n->loops = 1;
        n->timeout_wait = -1;
        add_selections (n, { "play1" });
      },
      { "E: selection 'md4': play item 'clip' is requried to be sequence or entry point "
        "item for multi default selecton" },
      { { 16, { 0xFF, 0x01, 0x03, 0xEA, 0x00, 0x00 } } } },
    { "bsn",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // base_selection is left at 0 to break the lower limit. The two unknown names show both
        // fallbacks, 0xFFFF for the target and 0 for the play item, while the valid selection
        // still resolves.
        n->default_target = strdup ("ghost2");
        n->play_item = strdup ("nothing-here");
        add_selections (n, { "play1" });
      },
      sorted ({ "E: selection 'bsn': BSN (0) not in range [1..99]",
                "E: PSD: referenced PSD 'ghost2' not found",
                "E: PSD: referenced play item 'nothing-here' not found" }),
      { { 0, { 0x18, 0x01, 0x01, 0x00 } },
        { 12, { 0xFF, 0xFF } },
        { 18, { 0x00, 0x00, 0x00, 0x00 } } } },
    { "many",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // Breaks two limits at once: 100 selections exceed 99, and 5 + 100 exceeds 100. The count
        // is written unclamped, as 0x64.
        n->base_selection = 5;
        for (int i = 0; i < 100; i++)
          add_selections (n, { "play1" });
      },
      sorted ({ "E: selection 'many': too many selections (100 > 99)",
                "E: selection 'many': BSN + NOS (5 + 100) > 100" }),
      { { 0, { 0x18, 0x01, 0x64, 0x05 } } } },
    { "ar",
      VCD_PBC_SELECTION_LIST,
      [] (VcdPbcNode *n) {
        // Each area breaks one axis only, so each gives one error. Equal edges count as wrong too
        // (0 >= 0). With one selection the areas start at 22, which puts the default area at 34.
        n->base_selection = 1;
        n->previous_area = scn::area (0, 1, 0, 2);
        n->default_area = scn::area (1, 9, 2, 8);
        add_selections (n, { "play1" });
      },
      sorted ({ "E: selection 'ar': area x1 >= x2 (0 >= 0)",
                "E: selection 'ar': area y1 >= y2 (9 >= 8)" }),
      { { 22, { 0x00, 0x01, 0x00, 0x02 } }, { 34, { 0x01, 0x09, 0x02, 0x08, 0, 0, 0, 0 } } } },
    { "e-novol",
      VCD_PBC_END_LIST,
      [] (VcdPbcNode *n) { n->disc_change_picture = strdup ("still"); },
      { "W: PSD: endlist 'e-novol': change disc picture given, but next volume is 0" },
      { { 0, { 0x1F, 0x00, 0x03, 0xE8, 0, 0, 0, 0 } } } },
    { "e-motion",
      VCD_PBC_END_LIST,
      [] (VcdPbcNode *n) {
        // A next volume other than 0 keeps the warning of the case above away, leaving only the
        // one about the picture. The item number is written all the same.
        n->next_volume = 1;
        n->disc_change_picture = strdup ("clip");
      },
      { "W: PSD: endlist 'e-motion': referenced play item 'clip' should be a still picture" },
      { { 0, { 0x1F, 0x01, 0x03, 0xEA, 0, 0, 0, 0 } } } },
    { "e-seq",
      VCD_PBC_END_LIST,
      [] (VcdPbcNode *n) {
        // A sequence resolves to its track number, here 3, and is written despite the warning.
        // Only a name that is not found, as in the next case, gives an error and 0.
        n->next_volume = 1;
        n->disc_change_picture = strdup ("seq1");
      },
      { "W: PSD: endlist 'e-seq': referenced play item 'seq1' is not a segment play item" },
      { { 0, { 0x1F, 0x01, 0x00, 0x03, 0, 0, 0, 0 } } } },
    { "e-none",
      VCD_PBC_END_LIST,
      [] (VcdPbcNode *n) {
        n->next_volume = 1;
        n->disc_change_picture = strdup ("gone");
      },
      { "E: PSD: referenced play item 'gone' not found" },
      { { 0, { 0x1F, 0x01, 0x00, 0x00, 0, 0, 0, 0 } } } },
  };

  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  std::vector<VcdPbcNode *> nodes;
  for (const RuleCase &c : cases)
    {
      VcdPbcNode *n = d.node (c.kind, c.id);
      c.setup (n);
      // A fatal check, because nodes and cases are matched by index below.
      ASSERT_EQ (d.append (n), 0) << c.id;
      nodes.push_back (n);
    }
  // One layout after the last append, so that the new nodes have LIDs and the names they refer to
  // have offsets.
  _vcd_pbc_layout (d.obj);

  for (size_t i = 0; i < nodes.size (); i++)
    {
      SCOPED_TRACE (cases[i].id);
      log.clear ();
      // A fresh buffer for each node, written from its start. The largest descriptor, with 100
      // selections, takes 20 + 200 + 416 = 636 bytes and fits easily.
      Bytes buf (2048, 0);
      _vcd_pbc_node_write (d.obj, nodes[i], buf.data (), false);
      EXPECT_EQ (complaints (log), sorted (cases[i].complaints));
      EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
      for (const auto &[off, want] : cases[i].bytes)
        EXPECT_EQ (Bytes (buf.begin () + off, buf.begin () + off + want.size ()), want)
          << "at " << off;
      /* LID of a selection list, after the scenario's four nodes */
      const size_t lid_at = 4;
      // End lists carry no LID; the cases above expect zeros in those bytes.
      if (cases[i].kind == VCD_PBC_SELECTION_LIST)
        {
          EXPECT_EQ (buf[lid_at] << 8 | buf[lid_at + 1], static_cast<int> (5 + i));
        }
    }
}

/* Ten 99-way menus on VCD 2.0: descriptors of 224 (standard) and 632
   (extended) bytes never cross a sector, so the two PSDs wrap at different
   places. */
TEST (PbcWriteScenario, Vcd2SectorWrapOfBigMenus)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_VCD2);
  build_vcd2 (d);
  /* drop the scenario's own nodes; keep its items */
  _cdio_list_free (d.obj->pbc_list, false, nullptr);
  d.obj->pbc_list = _cdio_list_new ();
  for (int k = 0; k < 10; k++)
    {
      const std::string id = "m" + std::to_string (k);
      // The menus form a ring, m9 leading back to m0, so references cross the sector gap in both
      // directions.
      const std::string next = "m" + std::to_string ((k + 1) % 10);
      VcdPbcNode *n = d.node (VCD_PBC_SELECTION_LIST, id.c_str ());
      n->base_selection = 1;
      // 99 is the most that passes both limits, since 1 + 99 is not above 100. The descriptor
      // takes 20 + 198 = 218 bytes, padded to 224; the extended one adds 103 areas of 4 bytes,
      // giving 630, padded to 632.
      for (int i = 0; i < 99; i++)
        add_selections (n, { next.c_str () });
      ASSERT_EQ (d.append (n), 0);
    }
  _vcd_pbc_layout (d.obj);

  // Three extended lists fill 1896 bytes of a sector. A fourth would end at 2528, past 2048, so it
  // moves to the next sector start.
  const unsigned ext_at[] = { 0, 632, 1264, 2048, 2680, 3312, 4096, 4728, 5360, 6144 };
  std::vector<uint16_t> std_lot, ext_lot;
  for (unsigned k = 0; k < 10; k++)
    {
      // The fixture's own vector still holds the four nodes dropped from the disc, so the new ones
      // start at index 4, while LIDs start again at 1.
      VcdPbcNode *n = d.nodes[4 + k];
      EXPECT_EQ (n->lid, k + 1);
      // Nine lists end at 2016. The tenth would end at 2240, so it starts the second sector.
      const unsigned std_at = k < 9 ? 224 * k : 2048;
      EXPECT_EQ (n->psd_offset, std_at) << k;
      EXPECT_EQ (n->psd_x_offset, ext_at[k]) << k;
      std_lot.push_back (static_cast<uint16_t> (std_at / 8));
      ext_lot.push_back (static_cast<uint16_t> (ext_at[k] / 8));
    }
  // The size counts the gaps before sector starts, because it runs to the padded end of the last
  // list.
  EXPECT_EQ (get_psd_size (d.obj, false), 2048u + 224u);
  EXPECT_EQ (get_psd_size (d.obj, true), 6144u + 632u);

  log.clear ();
  Bytes psd (2 * 2048, 0);
  set_psd_vcd (d.obj, psd.data (), false);
  /* m8 at 1792 ends at 2016: the 32 bytes before the sector end stay zero */
  EXPECT_EQ (Bytes (psd.begin () + 2016, psd.begin () + 2048), Bytes (32, 0));
  EXPECT_EQ (Bytes (psd.begin () + 2048, psd.begin () + 2048 + 8),
             Bytes ({ 0x18, 0x00, 0x63, 0x01, 0x00, 0x0A, 0xFF, 0xFF }));
  /* m9 selects m0 (offset 0) 99 times; m8 selects m9 (offset 256) */
  EXPECT_EQ (Bytes (psd.begin () + 2048 + 20, psd.begin () + 2048 + 24), Bytes ({ 0, 0, 0, 0 }));
  EXPECT_EQ (Bytes (psd.begin () + 1792 + 20, psd.begin () + 1792 + 22), Bytes ({ 0x01, 0x00 }));
  // The rest of the second sector, including the 6 padding bytes of m9, must stay zero.
  EXPECT_EQ (Bytes (psd.begin () + 2048 + 218, psd.end ()), Bytes (4096 - 2048 - 218, 0));

  // The extended PSD has 6776 bytes, which need four sectors.
  Bytes psdx (4 * 2048, 0);
  set_psd_vcd (d.obj, psdx.data (), true);
  EXPECT_EQ (psdx[6144], 0x1A);
  EXPECT_EQ (Bytes (psdx.begin () + 1896, psdx.begin () + 2048), Bytes (152, 0));
  EXPECT_EQ (Bytes (psdx.begin () + 6144 + 630, psdx.end ()), Bytes (8192 - 6144 - 630, 0));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());

  Bytes got (65536, 0);
  // The offsets are only known at run time, so the entries are patched into an empty table. The
  // entry for m9 in the standard one is 2048 / 8 = 256, stored as 01 00.
  Bytes want = lot ({});
  for (size_t k = 0; k < 10; k++)
    put (want, 2 + 2 * k,
         { static_cast<uint8_t> (std_lot[k] >> 8), static_cast<uint8_t> (std_lot[k]) });
  set_lot_vcd (d.obj, got.data (), false);
  EXPECT_TRUE (same_bytes (got, want));
  want = lot ({});
  for (size_t k = 0; k < 10; k++)
    put (want, 2 + 2 * k,
         { static_cast<uint8_t> (ext_lot[k] >> 8), static_cast<uint8_t> (ext_lot[k]) });
  set_lot_vcd (d.obj, got.data (), true);
  EXPECT_TRUE (same_bytes (got, want));
}

TEST (PbcWriteScenario, HqvcdPsdAsSvcd)
{
  using namespace scn;
  LogCapture log;
  // Both discs come from the same builder and differ only in type, so a difference in the output
  // can only come from how the writers treat the type.
  ScnDisc svcd (VCD_TYPE_SVCD), hq (VCD_TYPE_HQVCD);
  build_svcd (svcd);
  build_svcd (hq);
  _vcd_pbc_layout (svcd.obj);
  _vcd_pbc_layout (hq.obj);
  EXPECT_EQ (get_psd_size (hq.obj, false), 96u);
  Bytes a (2048, 0), b (2048, 0);
  set_psd_vcd (svcd.obj, a.data (), false);
  set_psd_vcd (hq.obj, b.data (), false);
  EXPECT_TRUE (same_bytes (b, a));
  // Equal output would also result if both discs lacked the SVCD extras, so two of them are
  // checked by value: byte 1 of the menu at 24 and byte 1 of the end list at 72.
  EXPECT_EQ (b[25], 0x01); /* selection flags bit 0 */
  EXPECT_EQ (b[73], 0x02); /* next volume */
  a.assign (65536, 0), b.assign (65536, 0);
  set_lot_vcd (svcd.obj, a.data (), false);
  set_lot_vcd (hq.obj, b.data (), false);
  EXPECT_TRUE (same_bytes (b, a));
}

/* Under the built-in handler the first dangling reference ends the program. */
TEST (PbcWriteScenarioDeathTest, DanglingTargetEndsTheProgram)
{
  // In this style the child process runs the test binary again from the start. The disc is built
  // inside the statement, and no LogCapture is created, so the built-in handler stays in place and
  // exits with code 1.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
    {
      scn::ScnDisc d (VCD_TYPE_VCD2);
      scn::build_vcd2 (d);
      _vcd_pbc_layout (d.obj);
      scn::Bytes psd (2048, 0);
      set_psd_vcd (d.obj, psd.data (), false);
    },
    testing::ExitedWithCode (1), "\\*\\*ERROR: PSD: referenced PSD 'ghost' not found");
}
