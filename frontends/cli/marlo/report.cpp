/* Gathering a disc's information from the reader, and its three prints. */
#include "report.h"

#include "frontend.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <cdio/util.h>

#include "info_private.h"
#include "vcd_format.h"

namespace marlo {

// The text is taken by value and moved in, so the node owns its own copy and a literal, a
// temporary or a buffer freed later all work as arguments.
Value Value::str (std::string s)
{
  Value v;
  v.kind = Kind::text;
  v.text = std::move (s);
  return v;
}

Value Value::num (long long n)
{
  Value v;
  v.kind = Kind::number;
  v.number = n;
  return v;
}

Value Value::yes (bool b)
{
  Value v;
  v.kind = Kind::flag;
  v.flag = b;
  return v;
}

// A default-constructed Value already has the kind object and no members, so nothing needs setting
// here. Changing the default kind in the struct would break this and any section built from it.
Value Value::obj ()
{
  return Value ();
}

Value Value::arr ()
{
  Value v;
  v.kind = Kind::array;
  return v;
}

// Appends without looking for an existing key, so a duplicate would be printed twice while find
// returns the first. The reference points into the members vector: the next add to the same Value
// may reallocate it and leave the reference dangling, so fill the returned node before adding a
// sibling.
Value &Value::add (const std::string &key, Value v)
{
  members.emplace_back (key, std::move (v));
  return members.back ().second;
}

// As with add, the reference holds only until the next push to the same array.
Value &Value::push (Value v)
{
  items.push_back (std::move (v));
  return items.back ();
}

// Searches this node's own members only, not nested ones, in the order they were added. Null means
// the key is absent, which is also the answer for a scalar or an array since their members stay
// empty.
const Value *Value::find (const std::string &key) const
{
  for (auto &m : members)
    if (m.first == key)
      return &m.second;
  return nullptr;
}

namespace {

std::string format (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));
std::string format (const char *fmt, ...)
{
  // vsnprintf never writes past the buffer: a longer result is cut to 255 characters. Use this for
  // short fields, not for disc texts of unknown length.
  char buf[256];
  va_list ap;
  va_start (ap, fmt);
  vsnprintf (buf, sizeof buf, fmt, ap);
  va_end (ap);
  return buf;
}

/* An allocated text of the reader, or "". */
std::string taken (char *text)
{
  // The copy has to be made before the free. A null pointer gives "" and is harmless to free. Use
  // this only for texts the caller owns; those the reader keeps go through shown.
  std::string s = text ? text : "";
  free (text);
  return s;
}

std::string shown (const char *text)
{
  return text ? text : "";
}

std::string bcd_msf (const msf_t *msf)
{
  // The fields are binary-coded decimal, so printing them in hexadecimal gives the decimal digits:
  // a byte 0x12 appears as "12", where %u would show 18.
  return msf ? format ("%02x:%02x:%02x", msf->m, msf->s, msf->f) : "-";
}

/* A length in sectors as minutes, seconds and frames. */
std::string sector_time (unsigned sectors)
{
  // There are 75 sectors to a second. 4510 sectors are 60 whole seconds and 10 frames over, which
  // gives "01:00.10". Minutes are not folded into hours and simply grow past two digits.
  return format ("%02u:%02u.%02u", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
}

std::string wait_text (int seconds)
{
  // A negative time stands for an endless wait; zero is an ordinary value and prints as "0 s".
  return seconds < 0 ? "forever" : format ("%d s", seconds);
}

// Decides whether segment rows get a subtitles column and whether build_report looks for
// TRACKS.SVD and SEARCH.DAT.
bool svcd_like (const vcdinfo_obj_t *obj)
{
  vcd_type_t t = vcdinfo_get_vcd_type (obj);
  return t == VCD_TYPE_SVCD || t == VCD_TYPE_HQVCD;
}

Value disc_section (vcdinfo_obj_t *obj, const char *source)
{
  Value v = Value::obj ();
  v.add ("source", Value::str (shown (source)));
  v.add ("type", Value::str (vcdinfo_get_vcd_type_name (obj)));
  v.add ("album", Value::str (shown (vcdinfo_get_album_id (obj))));
  v.add ("volume_count", Value::num (vcdinfo_get_volume_count (obj)));
  v.add ("volume_number", Value::num (vcdinfo_get_volume_num (obj)));
  v.add ("xa", Value::yes (vcdinfo_has_xa (obj)));
  v.add ("playback_control", Value::yes (vcdinfo_has_pbc (obj)));
  v.add ("psd_size", Value::num (vcdinfo_get_psd_size (obj)));
  v.add ("lists", Value::num (vcdinfo_get_num_LIDs (obj)));
  return v;
}

Value iso_section (vcdinfo_obj_t *obj)
{
  Value v = Value::obj ();
  v.add ("system_id", Value::str (taken (vcdinfo_get_system_id (obj))));
  v.add ("volume_id", Value::str (shown (vcdinfo_get_volume_id (obj))));
  v.add ("volume_set_id", Value::str (shown (vcdinfo_get_volumeset_id (obj))));
  v.add ("publisher_id", Value::str (taken (vcdinfo_get_publisher_id (obj))));
  v.add ("preparer_id", Value::str (taken (vcdinfo_get_preparer_id (obj))));
  v.add ("application_id", Value::str (taken (vcdinfo_get_application_id (obj))));
  return v;
}

Value track_section (vcdinfo_obj_t *obj)
{
  Value v = Value::arr ();
  const track_t n = vcdinfo_get_num_tracks (obj);
  // Tracks count from 1, up to and including n. The counter is wider than track_t, so it can pass
  // the largest track number and end the loop instead of wrapping to 0.
  for (unsigned t = 1; t <= n; t++)
    {
      Value row = Value::obj ();
      const unsigned sectors = vcdinfo_get_track_sect_count (obj, track_t (t));
      uint8_t m = 0, s = 0, f = 0;
      // Zero means success here. On failure the column shows "-" rather than the zeros the
      // variables start with. These fields are plain binary and are printed with %u, unlike the
      // BCD times of the entry points.
      const bool have_msf = vcdinfo_get_track_msf (obj, track_t (t), &m, &s, &f) == 0;
      row.add ("track", Value::num (t));
      row.add ("lsn", Value::num (vcdinfo_get_track_lsn (obj, track_t (t))));
      row.add ("msf", Value::str (have_msf ? format ("%02u:%02u:%02u", m, s, f) : "-"));
      row.add ("sectors", Value::num (sectors));
      row.add ("time", Value::str (sector_time (sectors)));
      row.add ("size", Value::num (vcdinfo_get_track_size (obj, track_t (t))));
      // The audio type is asked for only when the disc has a TRACKS.SVD; otherwise the cell is
      // "-", so the row still has the same columns as the others.
      row.add ("audio", Value::str (vcdinfo_get_tracks_svd (obj)
                                      ? vcdinfo_get_audio_type_name (obj, vcdinfo_get_track_audio_type (obj, track_t (t)))
                                      : "-"));
      v.push (std::move (row));
    }
  return v;
}

Value entry_section (vcdinfo_obj_t *obj)
{
  Value v = Value::arr ();
  const unsigned n = vcdinfo_get_num_entries (obj);
  for (unsigned e = 0; e < n; e++)
    {
      Value row = Value::obj ();
      row.add ("entry", Value::num (e));
      row.add ("track", Value::num (vcdinfo_get_track_of_entry (obj, e)));
      row.add ("msf", Value::str (bcd_msf (vcdinfo_get_entry_msf (obj, e))));
      row.add ("lsn", Value::num (vcdinfo_get_entry_lsn (obj, e)));
      row.add ("sectors", Value::num (vcdinfo_get_entry_sect_count (obj, e)));
      v.push (std::move (row));
    }
  return v;
}

Value segment_section (vcdinfo_obj_t *obj)
{
  Value v = Value::arr ();
  const unsigned n = vcdinfo_get_num_segments (obj);
  for (unsigned s = 0; s < n; s++)
    {
      Value row = Value::obj ();
      uint16_t w = 0, h = 0;
      // The result is not checked: both sizes start at 0, and a width still 0 afterwards is shown
      // as "-".
      vcdinfo_get_seg_resolution (obj, s, &w, &h);
      row.add ("segment", Value::num (s));
      row.add ("lsn", Value::num (vcdinfo_get_seg_lsn (obj, s)));
      row.add ("sectors", Value::num (vcdinfo_get_seg_sector_count (obj, s)));
      row.add ("video", Value::str (vcdinfo_get_video_type_name (obj, s)));
      row.add ("audio", Value::str (vcdinfo_get_audio_type_name (obj, vcdinfo_get_seg_audio_type (obj, s))));
      row.add ("continues", Value::yes (vcdinfo_get_seg_continue (obj, s)));
      row.add ("resolution", Value::str (w ? format ("%ux%u", w, h) : "-"));
      // The test depends on the disc and not on the segment, so either all rows have this column
      // or none has. print_table needs that, as it takes its headings from the first row and
      // matches cells by position.
      if (svcd_like (obj))
        row.add ("subtitles", Value::str (vcdinfo_get_ogt_name (obj, s)));
      v.push (std::move (row));
    }
  return v;
}

Value tracks_svd_section (vcdinfo_obj_t *obj)
{
  // build_report calls this only after checking that the reader has a TRACKS.SVD. The view is
  // given the size of one sector along with the pointer.
  vcdinfo::Bytes tracks (vcdinfo_get_tracks_svd (obj), vcdfmt::ISO_SECTOR_BYTES);
  Value v = Value::obj ();
  const unsigned n = tracks.u8 (vcdfmt::tracks::COUNT);
  v.add ("tracks", Value::num (n));
  // The reference stays valid through the loop because nothing more is added to v. With no tracks
  // the array stays empty and prints as "none".
  Value &rows = v.add ("contents", Value::arr ());
  for (unsigned k = 0; k < n; k++)
    {
      Value row = Value::obj ();
      // Three BCD bytes, printed in hexadecimal to show their decimal digits. span can yield null,
      // in which case the time is "-".
      const uint8_t *time = tracks.span (vcdfmt::tracks::TIME (k), 3);
      row.add ("track", Value::num (k + 1));
      row.add ("playing_time", Value::str (time ? format ("%02x:%02x.%02x", time[0], time[1], time[2]) : "-"));
      row.add ("audio", Value::str (vcdinfo_get_audio_type_name (obj, vcdinfo_get_track_audio_type (obj, track_t (k + 1)))));
      rows.push (std::move (row));
    }
  return v;
}

Value search_dat_section (vcdinfo_obj_t *obj)
{
  vcdinfo::Bytes search (vcdinfo_get_search_dat (obj), vcdfmt::ISO_SECTOR_BYTES);
  Value v = Value::obj ();
  v.add ("scan_points", Value::num (search.be16 (vcdfmt::search::SCAN_POINTS)));
  // The stored interval counts half seconds, so a stored 1 prints as "0.5 s" and a 4 as "2.0 s".
  v.add ("interval", Value::str (format ("%.1f s", search.u8 (vcdfmt::search::TIME_INTERVAL) * 0.5)));
  return v;
}

const char *kind_name (uint8_t type)
{
  switch (type)
    {
    case PSD_TYPE_PLAY_LIST: return "play list";
    case PSD_TYPE_SELECTION_LIST: return "selection list";
    case PSD_TYPE_EXT_SELECTION_LIST: return "extended selection list";
    case PSD_TYPE_END_LIST: return "end list";
    default: return "unknown";
    }
}

void add_play_list (Value &list, vcdinfo_obj_t *obj, const vcdinf_pld_t *pld, bool ext)
{
  // The items are pushed before the links are added: the later calls to list.add may move the
  // members and would invalidate this reference.
  Value &items = list.add ("items", Value::arr ());
  const unsigned noi = vcdinf_pld_get_noi (pld);
  for (unsigned i = 0; i < noi; i++)
    items.push (Value::str (vcdinfo_item_description (vcdinf_pld_get_itemid (pld, i))));
  list.add ("previous", Value::str (vcdinfo_offset_description (obj, vcdinf_pld_get_prev_offset (pld), ext)));
  list.add ("next", Value::str (vcdinfo_offset_description (obj, vcdinf_pld_get_next_offset (pld), ext)));
  list.add ("return", Value::str (vcdinfo_offset_description (obj, vcdinf_pld_get_return_offset (pld), ext)));
  list.add ("wait", Value::str (wait_text (vcdinf_pld_get_wait_time (pld))));
  list.add ("auto_pause_wait", Value::str (wait_text (vcdinf_pld_get_autowait_time (pld))));
}

void add_selection_list (Value &list, vcdinfo_obj_t *obj, const vcdinf_sld_t *sld, bool ext)
{
  const bool areas = vcdinf_psd_has_areas (sld);
  list.add ("item", Value::str (vcdinfo_item_description (vcdinf_psd_get_itemid (sld))));
  list.add ("rejected", Value::yes (vcdinf_psd_get_lid_rejected (sld)));
  list.add ("bsn", Value::num (vcdinf_psd_get_bsn (sld)));
  list.add ("nos", Value::num (vcdinf_psd_get_nos (sld)));
  // The two arrays run in parallel, and the same index also selects the key area below, so the
  // order previous, next, return, default must stay as it is in all three. print_dot_lists looks
  // these keys up by name.
  const char *keys[] = { "previous", "next", "return", "default" };
  const uint16_t links[] = { vcdinf_psd_get_prev_offset (sld), vcdinf_psd_get_next_offset (sld),
                             vcdinf_psd_get_return_offset (sld), vcdinf_psd_get_default_offset (sld) };
  for (unsigned k = 0; k < 4; k++)
    {
      list.add (keys[k], Value::str (vcdinfo_offset_description (obj, links[k], ext)));
      if (areas)
        list.add (std::string (keys[k]) + "_area", Value::str (vcdinfo_area_description (vcdinf_psd_get_key_area (sld, k))));
    }
  list.add ("timeout", Value::str (vcdinfo_offset_description (obj, vcdinf_psd_get_timeout_offset (sld), ext)));
  list.add ("timeout_wait", Value::str (wait_text (vcdinf_psd_get_timeout_time (sld))));
  const unsigned loops = vcdinf_psd_get_loop_count (sld);
  // A loop count of 0 means repeating without end, so it is shown as a word instead of a number.
  list.add ("loop_count", Value::str (loops ? format ("%u", loops) : "endless"));
  list.add ("jump", Value::str (vcdinf_psd_get_jump_timing (sld) ? "delayed" : "immediate"));
  // Added last, so that no further list.add can invalidate the reference while the rows are
  // pushed.
  Value &selections = list.add ("selections", Value::arr ());
  const unsigned nos = vcdinf_psd_get_nos (sld), bsn = vcdinf_psd_get_bsn (sld);
  for (unsigned i = 0; i < nos; i++)
    {
      Value row = Value::obj ();
      // Selections are numbered from the list's base number, not from 0: with bsn 1 and nos 3 the
      // rows are 1, 2 and 3, while the offsets and areas are still fetched with the index 0 to 2.
      row.add ("selection", Value::num (bsn + i));
      row.add ("target", Value::str (vcdinfo_offset_description (obj, vcdinf_psd_get_offset (sld, i), ext)));
      if (areas)
        row.add ("area", Value::str (vcdinfo_area_description (vcdinf_psd_get_area (sld, i))));
      selections.push (std::move (row));
    }
}

/* Every list reached from the LOT, in LID order. */
Value pbc_section (vcdinfo_obj_t *obj, bool extended)
{
  Value v = Value::arr ();
  // The visit has to come first, since it collects the offset records that are fetched on the next
  // line. The same flag must go to both, and to the descriptions below, so that normal and
  // extended lists do not mix.
  vcdinfo_visit_lot (obj, extended);
  CdioList_t *records = extended ? vcdinfo_get_offset_x_list (obj) : vcdinfo_get_offset_list (obj);
  // A missing record list is treated as an empty one, which leaves an empty array in the report.
  for (CdioListNode_t *node = records ? _cdio_list_begin (records) : nullptr; node;
       node = _cdio_list_node_next (node))
    {
      auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (node));
      Value list = Value::obj ();
      list.add ("list", Value::str (vcdinfo_offset_description (obj, ofs->offset, extended)));
      list.add ("lid", Value::num (ofs->lid));
      list.add ("offset", Value::num (ofs->offset));
      list.add ("kind", Value::str (kind_name (ofs->descriptor_type)));
      list.add ("in_lot", Value::yes (ofs->in_lot));
      // Read only if the lookup below succeeds. A list that is neither a play list nor a selection
      // list, such as an end list, keeps just the five members added above.
      vcdinfo_lid_descriptor_t d;
      if (vcdinfo_offset_descriptor (obj, ofs, &d))
        {
          if (d.play_list)
            add_play_list (list, obj, d.play_list, extended);
          else if (d.selection_list)
            add_selection_list (list, obj, d.selection_list, extended);
        }
      v.push (std::move (list));
    }
  return v;
}

/* ---- text ---- */

std::string label (const std::string &key)
{
  // Only the text output goes through this, turning "volume_set_id" into "volume set id"; JSON
  // keeps the keys as they are, so scripts can rely on them.
  std::string s = key;
  std::replace (s.begin (), s.end (), '_', ' ');
  return s;
}

std::string scalar_text (const Value &v)
{
  // Also used to measure column widths, so what is measured is exactly what gets printed, after
  // terminal_safe has treated the text. An array is joined with commas, an empty one reads "none",
  // and an object gives "" because it has no one-line form.
  switch (v.kind)
    {
    case Value::Kind::text: return fe::terminal_safe (v.text); /* texts from the disc */
    case Value::Kind::number: return format ("%lld", v.number);
    case Value::Kind::flag: return v.flag ? "yes" : "no";
    case Value::Kind::array:
      {
        std::string s;
        for (const Value &i : v.items)
          s += (s.empty () ? "" : ", ") + scalar_text (i);
        return s.empty () ? "none" : s;
      }
    default: return "";
    }
}

bool flat_array (const Value &v)
{
  // An empty array passes too, as all_of holds for no elements. That is how print_member comes to
  // print an empty list on one line as "none".
  return v.kind == Value::Kind::array
    && std::all_of (v.items.begin (), v.items.end (), [] (const Value &i) { return i.scalar (); });
}

bool table_of_rows (const Value &v)
{
  // Empty arrays are refused because print_table reads the first row for its headings. A row
  // holding an array or an object also disqualifies the whole array, as it would not fit in a
  // cell.
  return v.kind == Value::Kind::array && !v.items.empty ()
    && std::all_of (v.items.begin (), v.items.end (), [] (const Value &row) {
         return row.kind == Value::Kind::object
           && std::all_of (row.members.begin (), row.members.end (),
                           [] (const std::pair<std::string, Value> &m) { return m.second.scalar (); });
       });
}

// Declared ahead because print_member and print_object call each other to descend into nested
// values.
void print_object (FILE *out, const Value &v, int indent);

void print_table (FILE *out, const Value &rows, int indent)
{
  // The first row alone supplies the headings and the number of columns. Cells are matched by
  // position and not by key, and those beyond the first row's count are dropped.
  const auto &keys = rows.items[0].members;
  std::vector<size_t> width;
  for (auto &k : keys)
    width.push_back (label (k.first).size ());
  // A column is as wide as its longest cell or its heading, whichever is longer. Widths are
  // counted in bytes.
  for (const Value &row : rows.items)
    for (size_t c = 0; c < row.members.size () && c < width.size (); c++)
      width[c] = std::max (width[c], scalar_text (row.members[c].second).size ());
  // Pads every cell but the last to its column's width and puts two spaces between cells, so lines
  // do not end in padding. With a width of 5, "1" becomes "1" and four spaces, then the gap. There
  // must be no more cells than widths, which both callers ensure.
  auto line = [&] (const std::vector<std::string> &cells) {
    std::string s (indent, ' ');
    for (size_t c = 0; c < cells.size (); c++)
      {
        std::string cell = cells[c];
        if (c + 1 < cells.size ())
          cell.resize (std::max (cell.size (), width[c]), ' ');
        s += cell + (c + 1 < cells.size () ? "  " : "");
      }
    fprintf (out, "%s\n", s.c_str ());
  };
  std::vector<std::string> head;
  for (auto &k : keys)
    head.push_back (label (k.first));
  line (head);
  for (const Value &row : rows.items)
    {
      std::vector<std::string> cells;
      for (size_t c = 0; c < row.members.size () && c < width.size (); c++)
        cells.push_back (scalar_text (row.members[c].second));
      line (cells);
    }
}

void print_member (FILE *out, const std::string &key, const Value &v, int indent, size_t width)
{
  // Four shapes are tried in turn: a value that fits on one line, a table, an object, and last an
  // array of objects too deep for a table. The order matters for the empty array, which has to be
  // caught here.
  if (v.scalar () || flat_array (v))
    {
      std::string text = scalar_text (v);
      // An empty text prints the label alone, without the padding that would otherwise trail
      // behind it.
      if (text.empty ())
        fprintf (out, "%*s%s\n", indent, "", label (key).c_str ());
      else
        fprintf (out, "%*s%-*s  %s\n", indent, "", int (width), label (key).c_str (), text.c_str ());
    }
  else if (table_of_rows (v))
    {
      fprintf (out, "%*s%s\n", indent, "", label (key).c_str ());
      print_table (out, v, indent + 2);
    }
  else if (v.kind == Value::Kind::object)
    {
      fprintf (out, "%*s%s\n", indent, "", label (key).c_str ());
      print_object (out, v, indent + 2);
    }
  else
    for (size_t i = 0; i < v.items.size (); i++)
      {
        // A blank line separates the elements. They are printed at the caller's indent and without
        // a label, so the heading has to come from the caller, as it does in print_text.
        if (i > 0)
          fprintf (out, "\n");
        print_object (out, v.items[i], indent);
      }
}

void print_object (FILE *out, const Value &v, int indent)
{
  // Only members printed on one line count towards the label column; the heading of a nested table
  // or object stands on its own line and must not push the values to the right.
  size_t width = 0;
  for (auto &m : v.members)
    if (m.second.scalar () || flat_array (m.second))
      width = std::max (width, label (m.first).size ());
  for (auto &m : v.members)
    print_member (out, m.first, m.second, indent, width);
}

/* ---- JSON ---- */

/* Bytes from the disc need not be UTF-8: those above 0x7F are taken as
   Latin-1 so that the document always parses. */
std::string json_string (const std::string &s)
{
  std::string out = "\"";
  for (unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        out += std::string ("\\") + char (c);
      else if (c < 0x20 || c >= 0x7F)
        out += format ("\\u%04x", c);
      else
        out += char (c);
    }
  return out + "\"";
}

void print_json_value (FILE *out, const Value &v, int indent)
{
  switch (v.kind)
    {
    case Value::Kind::text: fputs (json_string (v.text).c_str (), out); return;
    case Value::Kind::number: fprintf (out, "%lld", v.number); return;
    case Value::Kind::flag: fputs (v.flag ? "true" : "false", out); return;
    case Value::Kind::object:
      {
        fputs ("{", out);
        for (size_t i = 0; i < v.members.size (); i++)
          {
            // The comma goes before every member but the first, so none is left after the last
            // one, which JSON would reject.
            fprintf (out, "%s\n%*s%s: ", i ? "," : "", indent + 2, "", json_string (v.members[i].first).c_str ());
            print_json_value (out, v.members[i].second, indent + 2);
          }
        // The closing brace gets a line of its own only if something was printed; an empty object
        // stays "{}" on one line.
        fprintf (out, "%s}", v.members.empty () ? "" : ("\n" + std::string (indent, ' ')).c_str ());
        return;
      }
    case Value::Kind::array:
      {
        fputs ("[", out);
        for (size_t i = 0; i < v.items.size (); i++)
          {
            fprintf (out, "%s\n%*s", i ? "," : "", indent + 2, "");
            print_json_value (out, v.items[i], indent + 2);
          }
        fprintf (out, "%s]", v.items.empty () ? "" : ("\n" + std::string (indent, ' ')).c_str ());
        return;
      }
    }
}

/* ---- Graphviz ---- */

/* The offset a link description names ("LID[2] @0x0003"), or -1. */
long link_offset (const Value *v)
{
  // A null pointer is accepted so that the result of find can be passed straight in, whether or
  // not the list has that link.
  if (!v || v->kind != Value::Kind::text)
    return -1;
  // Skips the three characters of the marker and reads hexadecimal digits up to the first other
  // character, so "LID[2] @0x0003" gives 3. A description without the marker gives -1 and so draws
  // no edge.
  size_t at = v->text.find ("@0x");
  return at == std::string::npos ? -1 : strtol (v->text.c_str () + at + 3, nullptr, 16);
}

void print_dot_lists (FILE *out, const Value &lists, const char *prefix)
{
  for (const Value &list : lists.items)
    {
      // These three come from pbc_section, as do the link keys below; renaming one there without
      // changing it here would silently drop nodes or edges.
      const Value *lid = list.find ("lid"), *offset = list.find ("offset"), *kind = list.find ("kind");
      if (!lid || !offset || !kind)
        continue;
      // A node is named by its prefix and the list's offset, not by its LID, because links name
      // their targets by offset. A list at offset 0 linking to 3 gives "n0 -> n3".
      fprintf (out, "  %s%lld [label=\"LID %lld\\n%s\"];\n", prefix, offset->number, lid->number,
               kind->text.c_str ());
      // Play lists have no default or timeout member; find then returns null and link_offset turns
      // that into "no edge".
      for (const char *key : { "previous", "next", "return", "default", "timeout" })
        {
          long to = link_offset (list.find (key));
          if (to >= 0)
            fprintf (out, "  %s%lld -> %s%ld [label=\"%s\"];\n", prefix, offset->number, prefix, to, key);
        }
      if (const Value *sel = list.find ("selections"))
        for (const Value &row : sel->items)
          {
            long to = link_offset (row.find ("target"));
            const Value *n = row.find ("selection");
            if (to >= 0 && n)
              fprintf (out, "  %s%lld -> %s%ld [label=\"%lld\"];\n", prefix, offset->number, prefix, to,
                       n->number);
          }
      // Played items become separate note nodes named after their list and index, such as
      // n3_item0, so an item used by two lists is drawn twice. json_string supplies the quotes
      // around the label as well as the escaping.
      if (const Value *items = list.find ("items"))
        for (size_t i = 0; i < items->items.size (); i++)
          fprintf (out, "  %s%lld_item%zu [shape=note, label=%s];\n  %s%lld -> %s%lld_item%zu [style=dashed];\n",
                   prefix, offset->number, i, json_string (items->items[i].text).c_str (), prefix,
                   offset->number, prefix, offset->number, i);
    }
}

} // namespace

Value build_report (vcdinfo_obj_t *obj, const char *source)
{
  // The order of these calls is the order of the sections in the text and JSON output, and the
  // keys double as the text headings.
  Value report = Value::obj ();
  report.add ("disc", disc_section (obj, source));
  report.add ("iso9660", iso_section (obj));
  report.add ("tracks", track_section (obj));
  report.add ("entry_points", entry_section (obj));
  report.add ("segment_items", segment_section (obj));
  if (svcd_like (obj))
    {
      if (vcdinfo_get_tracks_svd (obj))
        report.add ("TRACKS.SVD", tracks_svd_section (obj));
      if (vcdinfo_get_search_dat (obj))
        report.add ("SEARCH.DAT", search_dat_section (obj));
    }
  // The PSD has to be read successfully before its lists can be walked; if that fails the section
  // is left out altogether. The extended lists below are tested separately and can appear without
  // this one.
  if (vcdinfo_has_pbc (obj) && vcdinfo_read_psd (obj))
    report.add ("playback_control", pbc_section (obj, false));
  if (vcdinfo_get_lot_x (obj) && vcdinfo_get_psd_x (obj))
    report.add ("extended_playback_control", pbc_section (obj, true));
  return report;
}

void print_text (FILE *out, const Value &report)
{
  // Puts the blank line between sections and not before the first.
  bool first = true;
  for (auto &section : report.members)
    {
      fprintf (out, "%s%s\n", first ? "" : "\n", label (section.first).c_str ());
      first = false;
      const Value &v = section.second;
      // Lists from pbc_section usually hold arrays and so are printed one after another by
      // print_member; if all of them are end lists, they qualify as a table.
      if (v.kind == Value::Kind::object)
        print_object (out, v, 2);
      else if (table_of_rows (v))
        print_table (out, v, 2);
      else if (v.items.empty ())
        fprintf (out, "  none\n");
      else
        print_member (out, section.first, v, 2, 0);
    }
}

void print_json (FILE *out, const Value &report)
{
  print_json_value (out, report, 0);
  fputs ("\n", out);
}

void print_dot (FILE *out, const Value &report)
{
  fputs ("digraph pbc {\n  node [shape=box];\n", out);
  // find sees only the top level, so this is the section with the lists and not the yes/no member
  // of the same name inside "disc". Without it the graph is still valid, merely empty.
  if (const Value *lists = report.find ("playback_control"))
    print_dot_lists (out, *lists, "n");
  if (const Value *lists = report.find ("extended_playback_control"))
    {
      // Graphviz draws a subgraph as a labelled box only if its name begins with "cluster". The
      // other prefix keeps an extended list apart from a normal one at the same offset, which
      // would otherwise merge into one node.
      fputs (" subgraph cluster_extended {\n  label=\"extended PSD\";\n", out);
      print_dot_lists (out, *lists, "x");
      fputs (" }\n", out);
    }
  fputs ("}\n", out);
}

} // namespace marlo
