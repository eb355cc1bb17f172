/* From a disc back to a description: the library's rip (rip.h) for the
   tracks, segment items and files, their entry points, pauses and what
   could not be read of them; the reader's queries (info.h, layout.h) for
   the parameters and the playback control. */
#include "describe.h"
#include "describe_pbc.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include <strand/condition.h>
#include <strand/info.h>
#include <strand/layout.h>
#include <strand/logging.h>
#include <strand/pbc.h>
#include <strand/rip.h>

#include "frontend.h"

namespace tennick {

// Reads a disc and turns it into a description from which it can be built again, copying its items
// on request. describe_disc opens the library's rip, takes parameters and track layout, runs the
// rip, and then makes one element of each item. Ids for sequences and segments are handed out
// before the playback control is read, since its lists name them; entry points get ids afterwards,
// when it is known which are wanted. Losses and damage become notes in the description, and a
// failure on the way is returned as a Problem.
const char RIP_DESCRIPTION_NAME[] = "videocd.xml";

namespace {

/* Play-item numbers of the first sequence and of segment unit 0. */
constexpr unsigned FIRST_SEQUENCE_ITEM = 2;
constexpr unsigned FIRST_SEGMENT_ITEM = 1000;

/* ---- Putting it together ------------------------------------------------ */

int64_t creation_time (const iso9660_pvd_t *pvd)
{
  const iso9660_ltime_t &t = pvd->creation_date;
  // Reads `n' digits of a field that has no terminating zero; any other character gives -1, which
  // the check below then refuses.
  auto digits = [] (const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++)
      {
        if (p[i] < '0' || p[i] > '9')
          return -1;
        v = v * 10 + (p[i] - '0');
      }
    return v;
  };
  struct tm tm = {};
  tm.tm_year = digits (t.lt_year, 4) - 1900;
  tm.tm_mon = digits (t.lt_month, 2) - 1;
  tm.tm_mday = digits (t.lt_day, 2);
  tm.tm_hour = digits (t.lt_hour, 2);
  tm.tm_min = digits (t.lt_minute, 2);
  tm.tm_sec = digits (t.lt_second, 2);
  // A field that could not be read falls below its lower bound here: a bad year gives -1 - 1900, a
  // month of "00" gives -1. Years before 1970 are refused as well, and the fixed time stands in
  // for all of these.
  if (tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0
      || tm.tm_sec < 0)
    return FIXED_CREATION_TIME;
  /* recorded as local time with its offset in quarters of an hour */
  return static_cast<int64_t> (timegm (&tm)) - static_cast<int8_t> (t.lt_gmtoff) * 15 * 60;
}

void add_parameter (Description &d, vcd_param_t key, const std::string &value)
{
  Parameter p;
  p.key = key;
  p.value = value;
  d.parameters.push_back (p);
}

std::string flag (bool b) { return b ? "true" : "false"; }

// Takes over a string the library allocated and frees it after copying; null becomes "".
std::string allocated (char *s)
{
  std::string v = s ? s : "";
  free (s);
  return v;
}

void describe_parameters (vcdinfo_obj_t *vcd, vcd_type_t type, Description &d)
{
  const char *label = vcdinfo_get_volume_id (vcd);
  add_parameter (d, VCD_PARAM_VOLUME_LABEL, label ? label : "");
  add_parameter (d, VCD_PARAM_PUBLISHER_ID, allocated (vcdinfo_get_publisher_id (vcd)));
  add_parameter (d, VCD_PARAM_PREPARER_ID, allocated (vcdinfo_get_preparer_id (vcd)));
  add_parameter (d, VCD_PARAM_APPLICATION_ID, allocated (vcdinfo_get_application_id (vcd)));
  const char *album = vcdinfo_get_album_id (vcd);
  add_parameter (d, VCD_PARAM_ALBUM_ID, album ? album : "");
  unsigned count = vcdinfo_get_volume_count (vcd), number = vcdinfo_get_volume_num (vcd);
  // A count of 0 on the disc is described as 1, and the number below is held to 65534 at most.
  add_parameter (d, VCD_PARAM_VOLUME_COUNT, std::to_string (std::max (1u, count)));
  add_parameter (d, VCD_PARAM_VOLUME_NUMBER, std::to_string (std::min (number, 65534u)));
  vcdinfo_info_facts_t info;
  vcdinfo_get_info_facts (vcd, &info);
  add_parameter (d, VCD_PARAM_RESTRICTION, std::to_string (info.restriction));
  add_parameter (d, VCD_PARAM_NEXT_VOL_LID2, flag (info.next_volume_lid2));
  add_parameter (d, VCD_PARAM_NEXT_VOL_SEQ2, flag (info.next_volume_sequence2));

  if (type == VCD_TYPE_SVCD)
    {
      /* the old layout of TRACKS.SVD has 5 bytes a track */
      vcdinfo_tracks_svd_facts_t tracks;
      // The facts are looked at only if the call succeeded; without them the flag is false.
      const bool tracksvd = vcdinfo_get_tracks_svd_facts (vcd, &tracks) && tracks.five_byte_records;
      add_parameter (d, VCD_PARAM_SVCD_VCD3_MPEGAV, flag (info.mpegav_directory));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_ENTRYSVD, flag (info.entries_svd));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_TRACKSVD, flag (tracksvd));
    }
}

// `width' is a minimum filled with zeros, not a limit: 4 with width 2 gives "04", 100 stays "100".
std::string two_digits (unsigned n, unsigned width)
{
  char buf[16];
  snprintf (buf, sizeof buf, "%0*u", static_cast<int> (width), n);
  return buf;
}

// Counts from 0, so 0 gives "sequence-01". The lists and the sequence elements both get their ids
// from here, which keeps them equal.
std::string sequence_id (unsigned t) { return "sequence-" + two_digits (t + 1, 2); }

std::string segment_id (unsigned unit) { return "segment-" + two_digits (unit + 1, 4); }

/* The gaps and margins around the tracks as parameters (those of track 2;
   others that differ are warned about).  The rip has checked that every
   track has its place. */
void describe_track_layout (const vcd_rip_t *rip, Description &d)
{
  vcdinfo_obj_t *vcd = vcd_rip_get_disc (rip);
  std::vector<vcdinfo_track_layout_t> tracks;
  vcdinfo_track_layout_t layout;
  // Asks for track after track, from 1, until the library has no more. The code below needs at
  // least one, as it uses the first and the last.
  while (vcd_rip_get_track_layout (rip, track_t (tracks.size () + 1), &layout))
    tracks.push_back (layout);
  const unsigned n_tracks = unsigned (tracks.size ());
  // Ends as the smallest front margin of all tracks, but never more than 150.
  uint32_t front = 150;
  for (const vcdinfo_track_layout_t &t : tracks)
    front = std::min (front, t.front_margin);
  const uint32_t rear = tracks[0].rear_margin;
  // Held to 1 to 300, and the value the gaps of later tracks are compared with.
  const uint32_t pregap = std::clamp<uint32_t> (tracks[0].pregap, 1, 300);
  /* A track under 4 seconds may be followed by empty sectors up to 300
     (orvalen's and tennick's padding), which a build gives it again. */
  constexpr uint32_t MIN_TRACK_SECTORS = 300; /* 4 seconds, what burners accept */
  auto padding_after = [] (const vcdinfo_track_layout_t &t) -> uint32_t {
    return t.sectors < MIN_TRACK_SECTORS ? MIN_TRACK_SECTORS - t.sectors : 0;
  };
  bool padded = false, unpadded = false;
  for (unsigned t = 1; t < n_tracks; t++)
    {
      // From the start of this track's pregap to the start of the track itself, which includes
      // padding left after the track before.
      int64_t gap = int64_t (tracks[t].lsn) - tracks[t].pregap_lsn;
      if (const uint32_t padding = padding_after (tracks[t - 1]))
        {
          // With a pregap of 150, a track of 200 sectors has a padding of 100: a gap of 250 after
          // it counts as padded and is taken as 150, so no warning follows. A gap of just 150
          // shows that the disc was not padded.
          if (gap == int64_t (pregap + padding))
            {
              gap = pregap;
              padded = true;
            }
          else if (gap == pregap)
            unpadded = true;
        }
      // tracks[0] is track 2 of the disc, hence t + 2 in the messages.
      if (gap != pregap)
        vcd_log_warn ("track %u has a pregap of %lld sectors, track 2 of %u; described with %u",
                      t + 2, static_cast<long long> (gap), pregap, pregap);
      if (tracks[t].rear_margin != rear)
        vcd_log_warn ("track %u has a rear margin of %u sectors, track 2 of %u; described with %u",
                      t + 2, tracks[t].rear_margin, rear, rear);
    }
  const vcdinfo_track_layout_t &last = tracks.back ();
  // The sectors between the end of the last track and the end of the disc, still including any
  // padding after that track.
  int64_t leadout = cdio_get_disc_last_lsn (vcdinfo_get_source (vcd))
                    - (last.lsn + int64_t (last.sectors));
  // Padding comes off only if no unpadded short track was seen and there is room for it: a last
  // track of 260 sectors with 190 after it leaves 150. A track of 300 or more has no padding, so
  // nothing changes.
  if (!unpadded && leadout >= padding_after (last))
    leadout -= padding_after (last);
  else if (unpadded && !padded)
    vcd_log_warn ("tracks shorter than 4 seconds are not padded on this disc:"
                  " build with --no-padding to get the same image");
  add_parameter (d, VCD_PARAM_TRACK_PREGAP, std::to_string (pregap));
  add_parameter (d, VCD_PARAM_TRACK_FRONT_MARGIN, std::to_string (front));
  // Limited to 150, and the value below to 0 to 300, whatever the disc measures; the warnings
  // above still give the measured margin.
  add_parameter (d, VCD_PARAM_TRACK_REAR_MARGIN, std::to_string (std::min (rear, 150u)));
  add_parameter (d, VCD_PARAM_LEADOUT_PREGAP,
                 std::to_string (std::clamp<int64_t> (leadout, 0, 300)));
}

/* A rip and its output, released together. */
struct RipFree {
  // One deleter serves both kinds of pointer, chosen by the argument's type.
  void operator() (vcd_rip_t *r) const { vcd_rip_close (r); }
  void operator() (vcd_rip_output_t *o) const { vcd_rip_output_destroy (o); }
};

// Joins the library's plain callback to a std::function. `user' must point to one that is not
// empty and lasts as long as the run; describe_disc sets this up only when a progress function was
// given.
void progress_of (uint64_t done, uint64_t total, void *user)
{
  (*static_cast<const std::function<void (uint64_t, uint64_t)> *> (user)) (done, total);
}

/* What could not be read of an item or file, noted in the description
   beside it and reported. */
void note_loss (const vcd_rip_item_t &item, bool copy, Origin &o, std::vector<RipLoss> *losses)
{
  // Nothing lost leaves both the note and the list of losses untouched.
  if (!item.lost)
    return;
  // Replaces whatever note was there. The words about filling are added only when the items are
  // copied, as there is no file to fill otherwise.
  o.note = std::to_string (item.lost) + " of its " + std::to_string (item.sectors)
           + " sectors could not be read (sectors " + item.lost_sectors + " of the disc)"
           + (copy ? "; filled with what could be read, zeros where nothing could" : "");
  if (losses)
    losses->push_back ({ item.name, item.lost_sectors, item.lost });
}

/* The damage the reader found in the control data, one note a damaged
   run: what it held, where, and what it costs. */
std::vector<std::string> damage_notes (vcdinfo_obj_t *vcd)
{
  std::vector<std::string> notes;
  vcdinfo_damage_t d;
  // The library numbers the damaged runs from 0; the first number it refuses ends the list.
  for (unsigned n = 0; vcdinfo_get_damage (vcd, n, &d); n++)
    {
      // The last sector is included: a run of 3 from sector 500 reads "sectors 500-502". The name
      // goes through terminal_safe because it can end up on a terminal.
      const std::string where = fe::terminal_safe (d.file) + ", "
                                + (d.count > 1 ? "sectors " + std::to_string (d.lsn) + "-"
                                                   + std::to_string (d.lsn + lsn_t (d.count) - 1)
                                               : "sector " + std::to_string (d.lsn));
      // Content past the image's end has its own words, since there is nothing to mend; other
      // damage names the fact and says whether parity restored it or what is lost.
      if (d.fact == VCDINFO_FACT_CONTENT)
        notes.push_back (where + ": past the end of the image, cannot be read");
      else
        {
          const std::string what = d.fact == VCDINFO_FACT_TYPE ? "the disc's description (INFO)"
                                                               : vcdinfo_fact_name (d.fact);
          notes.push_back (what + " is damaged (" + where + "): "
                           + (d.mended ? "mended by its parity" : vcdinfo_fact_loss (d.fact)));
        }
    }
  return notes;
}

std::vector<Pause> pauses_of (const vcd_rip_item_t &item)
{
  std::vector<Pause> pauses;
  for (unsigned k = 0; k < item.pause_count; k++)
    {
      Pause p;
      p.time = item.pauses[k];
      pauses.push_back (p);
    }
  return pauses;
}

std::string note_named (const char *recorded)
{
  return "named " + fe::terminal_safe (recorded) + " on the disc";
}

} // namespace

// Gives the path back unchanged, or "" if it is refused. Each part may hold only capitals, digits,
// '_' and '.', and must not be empty, "." or "..", so that a name from a disc cannot lead out of
// the directory it is put under: "MPEGAV/AVSEQ01.DAT" passes, "../A" and "A//B" do not.
std::string safe_relative_path (const std::string &iso_path)
{
  if (iso_path.empty () || iso_path.size () > 255 || iso_path[0] == '/')
    return "";
  size_t start = 0;
  // The test includes the end itself: after "A/" the start equals the size, the last part is empty
  // and the path is refused.
  while (start <= iso_path.size ())
    {
      size_t slash = iso_path.find ('/', start);
      std::string part = iso_path.substr (start, slash == std::string::npos ? std::string::npos
                                                                            : slash - start);
      if (part.empty () || part == "." || part == "..")
        return "";
      for (char c : part)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
          return "";
      if (slash == std::string::npos)
        break;
      start = slash + 1;
    }
  return iso_path;
}

// `out' is assigned only on success, so a problem leaves the caller's description as it was.
// `losses' may be null, and may already hold entries when a problem is returned.
Problem describe_disc (const std::string &source, const RipOptions &given, Description *out,
                       std::vector<RipLoss> *losses)
{
  /* A copy without an output of the caller's: one of its own, committed
     at the end with the description. */
  RipOptions options = given;
  // Declared before the rip, therefore released after it: the rip is closed while its output still
  // exists.
  std::unique_ptr<vcd_rip_output_t, RipFree> own;
  if (options.copy && !options.output)
    {
      own.reset (vcd_rip_output_new_directory (options.output_dir.c_str (), true));
      if (!own || *vcd_rip_output_error (own.get ()))
        return { source + ": " + vcd_rip_output_error (own.get ()) };
      options.output = own.get ();
    }
  if (losses)
    losses->clear ();
  vcd_rip_t *opened = nullptr;
  const vcd_rip_status_t status = vcd_rip_open (source.c_str (), &opened);
  // Owned before the status is tested, so that a failed open can still be asked for its error and
  // is closed too.
  std::unique_ptr<vcd_rip_t, RipFree> rip (opened);
  if (status != VCD_RIP_OK)
    return { vcd_rip_error (rip.get ()) };
  try
    {
      vcdinfo_obj_t *vcd = vcd_rip_get_disc (rip.get ());
      Description d;
      d.file = options.output_dir + "/" + RIP_DESCRIPTION_NAME;
      d.type = vcdinfo_get_vcd_type (vcd);
      d.created = creation_time (vcdinfo_get_pvd (vcd));
      describe_parameters (vcd, d.type, d);
      describe_track_layout (rip.get (), d);

      vcd_rip_options_t run = {};
      if (options.progress)
        {
          run.progress = progress_of;
          run.user_data = &options.progress;
        }
      // Only an outright failure stops here. Any other result goes on, and sectors that were lost
      // are noted item by item below.
      if (vcd_rip_run (rip.get (), options.copy ? options.output : nullptr, &run) == VCD_RIP_FAILED)
        return { vcd_rip_error (rip.get ()) };
      add_parameter (d, VCD_PARAM_RELAXED_APS, flag (vcd_rip_relaxed_aps (rip.get ())));

      /* ids, for the lists to name */
      PlayItems items;
      const unsigned count = vcd_rip_get_count (rip.get ());
      for (unsigned i = 0; i < count; i++)
        {
          const vcd_rip_item_t &it = *vcd_rip_get_item (rip.get (), i);
          // Item numbers count from 1: sequence 1 becomes play item 2 with the id "sequence-01",
          // segment 1 becomes play item 1000 with "segment-0001".
          if (it.kind == VCD_RIP_SEQUENCE)
            items.ids[FIRST_SEQUENCE_ITEM + it.number - 1] = sequence_id (it.number - 1);
          else if (it.kind == VCD_RIP_SEGMENT)
            items.ids[FIRST_SEGMENT_ITEM + it.number - 1] = segment_id (it.number - 1);
        }
      // Gets the ids made above and settles which entry points are wanted, so entry_id must not be
      // used before it.
      describe_pbc (vcd, d.type, items, d);
      d.damage = damage_notes (vcd); /* the playback control read too */
      // An entry point no list asks for gets no id. The library's numbers start at 0, so entry 4
      // is named "entry-5".
      auto entry_id = [&] (unsigned e) -> std::optional<std::string> {
        if (!items.wanted_entries.count (e))
          return std::nullopt;
        return "entry-" + std::to_string (e + 1);
      };

      for (unsigned i = 0; i < count; i++)
        {
          const vcd_rip_item_t &it = *vcd_rip_get_item (rip.get (), i);
          switch (it.kind)
            {
              case VCD_RIP_SEQUENCE: {
                Sequence s;
                s.id = sequence_id (it.number - 1);
                // A negative number means the sequence has no entry point at its start.
                if (it.first_entry >= 0)
                  s.entry_id = entry_id (unsigned (it.first_entry));
                s.src = it.name;
                for (unsigned k = 0; k < it.entry_count; k++)
                  {
                    Entry entry;
                    entry.id = entry_id (it.entries[k].number);
                    entry.time = it.entries[k].time;
                    s.entries.push_back (entry);
                  }
                s.pauses = pauses_of (it);
                note_loss (it, options.copy, s, losses);
                d.sequences.push_back (std::move (s));
                break;
              }
              case VCD_RIP_SEGMENT: {
                Segment s;
                s.id = segment_id (it.number - 1);
                s.src = it.name;
                s.pauses = pauses_of (it);
                note_loss (it, options.copy, s, losses);
                d.segments.push_back (std::move (s));
                break;
              }
              case VCD_RIP_FILE: {
                File file;
                file.path = it.path;
                file.raw = it.raw;
                file.src = it.name;
                if (*it.recorded)
                  file.note = note_named (it.recorded);
                if (!it.shared)
                  {
                    // note_loss replaces the note it is given, so the loss is collected apart and
                    // then joined to the note about the name with "; ".
                    Origin loss;
                    note_loss (it, options.copy, loss, losses);
                    if (!loss.note.empty ())
                      file.note += (file.note.empty () ? "" : "; ") + loss.note;
                  }
                d.files.push_back (file);
                break;
              }
              case VCD_RIP_DIRECTORY: {
                Directory dir;
                dir.path = it.path;
                if (*it.recorded)
                  dir.note = note_named (it.recorded);
                d.directories.push_back (dir);
                break;
              }
            }
        }
      // Only an output made here gets the description and is committed. With one of the caller's,
      // both are left to the caller.
      if (own)
        {
          // Added last and committed together with the copied items, so a return or failure before
          // this point leaves the output uncommitted.
          const std::string xml = write_description (d);
          if (!vcd_rip_output_add (own.get (), RIP_DESCRIPTION_NAME, xml.data (), xml.size ())
              || !vcd_rip_output_commit (own.get ()))
            fail (vcd_rip_output_error (own.get ()));
        }
      *out = std::move (d);
      return {};
    }
  catch (const Failure &f)
    {
      // Failures thrown inside the block carry no source, so it is put in front here.
      return { source + ": " + f.text };
    }
}

} // namespace tennick
