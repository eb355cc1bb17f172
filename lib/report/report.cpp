/* Gathering a disc's facts from the reader and from the streams on it,
   into one document built with nlohmann-json. */
#include "report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "damage.h"
#include "disc_facts.h"
#include "logging.h"
#include "probe.h"
#include "vcd_error.h"

namespace vcdreport {

namespace {

using Json = nlohmann::ordered_json;

std::string taken (char *text)
{
  std::string s = text ? text : "";
  free (text);
  return s;
}

Json text_or_null (const char *text) { return text ? Json (text) : Json (); }

std::string id (const char *kind, unsigned number)
{
  return std::string (kind) + "-" + std::to_string (number);
}

Json seconds (double s) { return s < 0 ? Json () : Json (std::round (s * 1e6) / 1e6); }

/* Three decimals: frame rates such as 29.97 and aspect ratios. */
Json rounded (double v) { return std::round (v * 1000) / 1000; }

std::string msf_text (lsn_t lsn)
{
  msf_t msf;
  cdio_lsn_to_msf (lsn, &msf);
  char buf[16];
  snprintf (buf, sizeof buf, "%02x:%02x:%02x", msf.m, msf.s, msf.f);
  return buf;
}

const char *codec_of_layer (unsigned layer)
{
  switch (layer)
    {
    case 1:
      return "mp1";
    case 2:
      return "mp2";
    case 3:
      return "mp3";
    default:
      return nullptr;
    }
}

const char *mode_name (unsigned mode)
{
  switch (mode)
    {
    case 1:
      return "stereo";
    case 2:
      return "joint stereo";
    case 3:
      return "dual channel";
    case 4:
      return "mono";
    default:
      return nullptr;
    }
}

const char *norm_of (const VideoFacts &v)
{
  if (const char *n = norm_name (v.norm))
    return n;
  if (std::fabs (v.frame_rate - 25) < 0.01)
    return "pal";
  if (std::fabs (v.frame_rate - 30000.0 / 1001) < 0.01)
    return "ntsc";
  if (std::fabs (v.frame_rate - 24000.0 / 1001) < 0.01)
    return "film";
  return nullptr;
}

Json video_json (const StreamFacts &f)
{
  if (!f.has_video)
    return Json ();
  const VideoFacts &v = f.video;
  Json j;
  j["codec"] = v.version == 2 ? "mpeg2" : "mpeg1";
  j["width"] = v.width;
  j["height"] = v.height;
  j["frame_rate"] = rounded (v.frame_rate);
  j["aspect_ratio"] = rounded (v.aspect_ratio);
  j["bit_rate"] = v.bit_rate ? Json (v.bit_rate) : Json ();
  j["norm"] = text_or_null (norm_of (v));
  return j;
}

Json audio_json (const StreamFacts &f)
{
  Json list = Json::array ();
  for (const AudioFacts &a : f.audio)
    {
      Json j;
      j["stream"] = a.stream + 1;
      j["codec"] = text_or_null (codec_of_layer (a.layer));
      j["sample_rate"] = a.sample_rate ? Json (a.sample_rate) : Json ();
      /* The parser keeps the table's kbit/s times 1024. */
      j["bit_rate"] = a.bit_rate ? Json (a.bit_rate / 1024 * 1000) : Json ();
      j["channels"] = audio_channels (a.mode) ? Json (audio_channels (a.mode)) : Json ();
      j["mode"] = text_or_null (mode_name (a.mode));
      list.push_back (std::move (j));
    }
  return list;
}

/* The stream probes say nothing the user asked for when a disc holds no
   stream or a damaged one: their messages (ours and libcdio's) are
   dropped on this thread, and an error of theirs is kept from any
   handler, so that it neither ends the program nor counts as the
   caller's. */
template <typename F> auto quietly (F &&probe)
{
  const strand::LogCapture quiet (VCD_LOG_CAPTURE_QUIET);
  return probe ();
}

Json disc_section (vcdinfo_obj_t *obj)
{
  const vcd_type_t type = vcdinfo_get_vcd_type (obj);
  Json v;
  v["type"] = text_or_null (type_id (type));
  v["type_name"] = text_or_null (type_display_name (type));
  v["album"] = vcdinfo_get_album_id (obj) ? vcdinfo_get_album_id (obj) : "";
  v["volume_count"] = vcdinfo_get_volume_count (obj);
  v["volume_number"] = vcdinfo_get_volume_num (obj);
  v["xa"] = vcdinfo_has_xa (obj);
  v["playback_control"] = vcdinfo_has_pbc (obj);
  v["extended_playback_control"] = vcdinfo_get_lot_x (obj) != nullptr
                                   && vcdinfo_get_psd_x (obj) != nullptr;
  v["psd_size"] = vcdinfo_get_psd_size (obj);
  v["lists"] = vcdinfo_get_num_LIDs (obj);
  v["tracks"] = vcdinfo_get_num_tracks (obj);
  v["entries"] = vcdinfo_get_num_entries (obj);
  v["segments"] = vcdinfo_get_num_segments (obj);
  const lsn_t last = cdio_get_disc_last_lsn (vcdinfo_get_source (obj));
  v["sectors"] = last == CDIO_INVALID_LSN ? Json () : Json (last);
  return v;
}

Json iso_section (vcdinfo_obj_t *obj)
{
  Json v;
  v["system_id"] = taken (vcdinfo_get_system_id (obj));
  v["volume_id"] = vcdinfo_get_volume_id (obj) ? vcdinfo_get_volume_id (obj) : "";
  v["volume_set_id"] = vcdinfo_get_volumeset_id (obj) ? vcdinfo_get_volumeset_id (obj) : "";
  v["publisher_id"] = taken (vcdinfo_get_publisher_id (obj));
  v["preparer_id"] = taken (vcdinfo_get_preparer_id (obj));
  v["application_id"] = taken (vcdinfo_get_application_id (obj));
  return v;
}

Json file_section (vcdinfo_obj_t *obj)
{
  Json v = Json::array ();
  for (const DiscFile &f : disc_files (obj))
    {
      Json j;
      j["path"] = f.path;
      j["kind"] = f.directory ? "directory" : "file";
      j["lsn"] = f.lsn;
      j["size"] = f.size;
      j["sectors"] = f.sectors;
      j["form"] = f.directory ? Json () : Json (f.form2 ? 2 : 1);
      v.push_back (std::move (j));
    }
  return v;
}

struct TrackTimes {
  std::vector<double> first_pts; /* of each track's first picture; negative when unknown */
};

Json track_section (vcdinfo_obj_t *obj, TrackTimes &times)
{
  Json v = Json::array ();
  CdIo_t *cdio = vcdinfo_get_source (obj);
  const track_t n = vcdinfo_get_num_tracks (obj);
  const unsigned entries = vcdinfo_get_num_entries (obj);
  const bool svd = vcdinfo_get_tracks_svd (obj) != nullptr;
  for (unsigned t = 1; t <= n; t++)
    {
      const lsn_t lsn = vcdinfo_get_track_lsn (obj, track_t (t));
      const unsigned sectors = vcdinfo_get_track_sect_count (obj, track_t (t));
      const StreamFacts f = quietly ([&] { return probe_stream (cdio, lsn, sectors); });
      /* Entries start at pictures: their times count from the track's
         first picture. */
      times.first_pts.push_back (quietly ([&] { return first_pts_at (cdio, lsn, sectors); }));
      Json j;
      j["id"] = id ("track", t);
      j["number"] = t;
      j["cd_track"] = t + 1;
      j["lsn"] = lsn;
      j["msf"] = msf_text (lsn);
      j["sectors"] = sectors;
      j["size"] = vcdinfo_get_track_size (obj, track_t (t));
      j["duration"] = seconds (f.duration ());
      j["video"] = video_json (f);
      j["audio"] = audio_json (f);
      Json declared;
      declared["playing_time"] = seconds (svd ? tracks_svd_playing_time (obj, t) : -1);
      declared["audio"] = svd ? Json (vcdinfo_get_audio_type_name (
                            obj, vcdinfo_get_track_audio_type (obj, track_t (t))))
                              : Json ();
      j["declared"] = std::move (declared);
      Json own = Json::array ();
      for (unsigned e = 0; e < entries; e++)
        if (vcdinfo_get_track_of_entry (obj, e) == t)
          own.push_back (id ("entry", e + 1));
      j["entries"] = std::move (own);
      v.push_back (std::move (j));
    }
  return v;
}

Json entry_section (vcdinfo_obj_t *obj, const TrackTimes &times)
{
  Json v = Json::array ();
  CdIo_t *cdio = vcdinfo_get_source (obj);
  const unsigned n = vcdinfo_get_num_entries (obj);
  for (unsigned e = 0; e < n; e++)
    {
      const unsigned t = vcdinfo_get_track_of_entry (obj, e);
      const lsn_t lsn = vcdinfo_get_entry_lsn (obj, e);
      const unsigned sectors = vcdinfo_get_entry_sect_count (obj, e);
      double start = -1;
      if (t >= 1 && t <= times.first_pts.size () && times.first_pts[t - 1] >= 0)
        {
          const double pts = quietly ([&] { return first_pts_at (cdio, lsn, sectors); });
          if (pts >= 0)
            start = std::max (0.0, pts - times.first_pts[t - 1]);
        }
      Json j;
      j["id"] = id ("entry", e + 1);
      j["number"] = e + 1;
      j["track"] = t >= 1 && t <= times.first_pts.size () ? Json (id ("track", t)) : Json ();
      j["lsn"] = lsn;
      j["msf"] = msf_text (lsn);
      j["sectors"] = sectors;
      j["time"] = seconds (start);
      v.push_back (std::move (j));
    }
  return v;
}

const char *segment_kind (const StreamFacts &f)
{
  if (f.has_video)
    return f.pictures <= 1 ? "still" : "motion";
  if (!f.audio.empty ())
    return "audio";
  return nullptr;
}

Json segment_section (vcdinfo_obj_t *obj)
{
  Json v = Json::array ();
  CdIo_t *cdio = vcdinfo_get_source (obj);
  const unsigned n = vcdinfo_get_num_segments (obj);
  const bool svcd = svcd_like (vcdinfo_get_vcd_type (obj));
  for (unsigned s = 0; s < n; s++)
    {
      /* An item spans its first unit and the units that continue it. */
      unsigned sectors = vcdinfo_get_seg_sector_count (obj, s);
      for (unsigned u = s + 1; u < n && vcdinfo_get_seg_continue (obj, u); u++)
        sectors += vcdinfo_get_seg_sector_count (obj, u);
      const lsn_t lsn = vcdinfo_get_seg_lsn (obj, s);
      const StreamFacts f = vcdinfo_get_seg_continue (obj, s)
                              ? StreamFacts ()
                              : quietly ([&] { return probe_stream (cdio, lsn, sectors); });
      Json j;
      j["id"] = id ("segment", s + 1);
      j["number"] = s + 1;
      j["lsn"] = lsn;
      j["sectors"] = vcdinfo_get_seg_sector_count (obj, s);
      j["continues"] = vcdinfo_get_seg_continue (obj, s);
      j["kind"] = text_or_null (segment_kind (f));
      j["duration"] = f.has_video && f.pictures <= 1 ? Json () : seconds (f.duration ());
      j["video"] = video_json (f);
      j["audio"] = audio_json (f);
      Json declared;
      declared["video"] = vcdinfo_get_video_type_name (obj, s);
      declared["audio"] = vcdinfo_get_audio_type_name (obj, vcdinfo_get_seg_audio_type (obj, s));
      declared["subtitles"] = svcd ? Json (vcdinfo_get_ogt_name (obj, s)) : Json ();
      j["declared"] = std::move (declared);
      v.push_back (std::move (j));
    }
  return v;
}

Json search_section (vcdinfo_obj_t *obj)
{
  SearchFacts s;
  if (!search_facts (obj, &s))
    return Json ();
  Json v;
  v["scan_points"] = s.scan_points;
  v["interval"] = s.interval;
  return v;
}

/* ---- playback control ---- */

const char *kind_id (uint8_t type)
{
  switch (type)
    {
    case PSD_TYPE_PLAY_LIST:
      return "play";
    case PSD_TYPE_SELECTION_LIST:
      return "selection";
    case PSD_TYPE_EXT_SELECTION_LIST:
      return "extended_selection";
    case PSD_TYPE_END_LIST:
      return "end";
    default:
      return "unknown";
    }
}

/* A play-item number as the id of what it plays, null for nothing. */
Json item_ref (uint16_t itemid)
{
  vcdinfo_itemid_t item;
  vcdinfo_classify_itemid (itemid, &item);
  switch (item.type)
    {
    case VCDINFO_ITEM_SEQUENCE:
      return id ("track", item.num); /* num counts tracks from 1 */
    case VCDINFO_ITEM_ENTRY:
      return id ("entry", item.num + 1u);
    case VCDINFO_ITEM_SEGMENT:
      return id ("segment", item.num + 1u);
    default:
      return Json ();
    }
}

std::string list_id (lid_t lid, uint16_t offset)
{
  return lid ? id ("list", lid) : "list-at-" + std::to_string (offset);
}

class Links {
public:
  explicit Links (CdioList_t *records)
  {
    for (CdioListNode_t *node = records ? _cdio_list_begin (records) : nullptr; node;
         node = _cdio_list_node_next (node))
      {
        auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (node));
        ids_[ofs->offset] = list_id (ofs->lid, ofs->offset);
      }
  }

  /* The id of the list at `offset', null when the link is disabled or
     leads nowhere. */
  Json operator() (uint16_t offset) const
  {
    auto it = ids_.find (offset);
    return it == ids_.end () ? Json () : Json (it->second);
  }

private:
  std::map<uint16_t, std::string> ids_;
};

/* Wait times: seconds, null with the "forever" flag. */
void add_wait (Json &j, const char *key, int wait)
{
  j[key] = wait < 0 ? Json () : Json (wait);
  j[std::string (key) + "_forever"] = wait < 0;
}

Json area_json (const uint8_t *a)
{
  if (!a || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0))
    return Json ();
  return Json { { "x1", a[0] }, { "y1", a[1] }, { "x2", a[2] }, { "y2", a[3] } };
}

Json play_json (const vcdinf_pld_t *pld, const Links &link)
{
  Json j;
  Json items = Json::array ();
  const unsigned noi = vcdinf_pld_get_noi (pld);
  for (unsigned i = 0; i < noi; i++)
    items.push_back (item_ref (vcdinf_pld_get_itemid (pld, i)));
  j["items"] = std::move (items);
  j["previous"] = link (vcdinf_pld_get_prev_offset (pld));
  j["next"] = link (vcdinf_pld_get_next_offset (pld));
  j["return"] = link (vcdinf_pld_get_return_offset (pld));
  add_wait (j, "wait", vcdinf_pld_get_wait_time (pld));
  add_wait (j, "auto_pause_wait", vcdinf_pld_get_autowait_time (pld));
  return j;
}

Json selection_json (const vcdinf_sld_t *sld, const Links &link)
{
  const bool areas = vcdinf_psd_has_areas (sld);
  Json j;
  j["item"] = item_ref (vcdinf_psd_get_itemid (sld));
  j["rejected"] = vcdinf_psd_get_lid_rejected (sld);
  j["base"] = vcdinf_psd_get_bsn (sld);
  j["count"] = vcdinf_psd_get_nos (sld);
  j["previous"] = link (vcdinf_psd_get_prev_offset (sld));
  j["next"] = link (vcdinf_psd_get_next_offset (sld));
  j["return"] = link (vcdinf_psd_get_return_offset (sld));
  const uint16_t def = vcdinf_psd_get_default_offset (sld);
  j["default"] = link (def);
  j["multi_default"] = def == PSD_OFS_MULTI_DEF || def == PSD_OFS_MULTI_DEF_NO_NUM;
  j["timeout"] = link (vcdinf_psd_get_timeout_offset (sld));
  add_wait (j, "timeout_wait", vcdinf_psd_get_timeout_time (sld));
  const unsigned loops = vcdinf_psd_get_loop_count (sld);
  j["loop_count"] = loops ? Json (loops) : Json ();
  j["loop_forever"] = loops == 0;
  j["jump_delayed"] = vcdinf_psd_get_jump_timing (sld);
  if (areas)
    {
      Json keys;
      const char *names[] = { "previous", "next", "return", "default" };
      for (unsigned k = 0; k < 4; k++)
        keys[names[k]] = area_json (vcdinf_psd_get_key_area (sld, k));
      j["key_areas"] = std::move (keys);
    }
  else
    j["key_areas"] = Json ();
  Json selections = Json::array ();
  const unsigned nos = vcdinf_psd_get_nos (sld), bsn = vcdinf_psd_get_bsn (sld);
  for (unsigned i = 0; i < nos; i++)
    {
      Json row;
      row["number"] = bsn + i;
      row["target"] = link (vcdinf_psd_get_offset (sld, i));
      row["area"] = areas ? area_json (vcdinf_psd_get_area (sld, i)) : Json ();
      selections.push_back (std::move (row));
    }
  j["selections"] = std::move (selections);
  return j;
}

/* Every list reached from the LOT, in LID order. */
Json lists_json (vcdinfo_obj_t *obj, bool extended)
{
  Json v = Json::array ();
  vcdinfo_visit_lot (obj, extended);
  CdioList_t *records = extended ? vcdinfo_get_offset_x_list (obj) : vcdinfo_get_offset_list (obj);
  const Links links (records);
  for (CdioListNode_t *node = records ? _cdio_list_begin (records) : nullptr; node;
       node = _cdio_list_node_next (node))
    {
      auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (node));
      Json list;
      list["id"] = list_id (ofs->lid, ofs->offset);
      list["lid"] = ofs->lid ? Json (ofs->lid) : Json ();
      list["offset"] = ofs->offset;
      list["kind"] = kind_id (ofs->descriptor_type);
      list["in_lot"] = ofs->in_lot;
      list["play"] = Json ();
      list["selection"] = Json ();
      vcdinfo_lid_descriptor_t d;
      if (vcdinfo_offset_descriptor (obj, ofs, &d))
        {
          if (d.play_list)
            list["play"] = play_json (d.play_list, links);
          else if (d.selection_list)
            list["selection"] = selection_json (d.selection_list, links);
        }
      v.push_back (std::move (list));
    }
  return v;
}

Json pbc_section (vcdinfo_obj_t *obj)
{
  if (!vcdinfo_has_pbc (obj) || !vcdinfo_read_psd (obj))
    return Json ();
  Json v;
  v["lists"] = lists_json (obj, false);
  v["extended_lists"] = vcdinfo_get_lot_x (obj) && vcdinfo_get_psd_x (obj) ? lists_json (obj, true)
                                                                           : Json ();
  return v;
}

Json build_report (vcdinfo_obj_t *obj, const char *source)
{
  Json report;
  report["schema_version"] = VCD_REPORT_SCHEMA_VERSION;
  report["source"] = source ? source : "";
  report["disc"] = disc_section (obj);
  report["iso9660"] = iso_section (obj);
  report["files"] = file_section (obj);
  TrackTimes times;
  report["tracks"] = track_section (obj, times);
  report["entries"] = entry_section (obj, times);
  report["segments"] = segment_section (obj);
  report["search"] = search_section (obj);
  report["playback_control"] = pbc_section (obj);
  report["verify"] = Json ();
  /* last: the playback control has been read, its damage is known */
  report["damage"] = damage_section (obj, nullptr);
  return report;
}

} // namespace

} // namespace vcdreport

char *vcd_report_json (vcdinfo_obj_t *obj, const char *source, int indent)
{
  if (!obj)
    return nullptr;
  /* Texts from the disc need not be UTF-8: bytes that are not are
     replaced, so that the document always parses. */
  const std::string text = vcdreport::build_report (obj, source)
                             .dump (indent < 0 ? -1 : indent, ' ', false,
                                    vcdreport::Json::error_handler_t::replace);
  return strdup (text.c_str ());
}

uint8_t *vcd_report_picture_packs (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned max_sectors,
                                   size_t *size)
{
  if (size)
    *size = 0;
  if (!cdio || !size)
    return nullptr;
  const std::vector<uint8_t> packs = vcdreport::picture_bytes (cdio, lsn, count, max_sectors);
  if (packs.empty ())
    return nullptr;
  auto *out = static_cast<uint8_t *> (malloc (packs.size ()));
  if (!out)
    return nullptr;
  memcpy (out, packs.data (), packs.size ());
  *size = packs.size ();
  return out;
}

double vcd_report_first_pts (CdIo_t *cdio, lsn_t lsn, unsigned count)
{
  return cdio ? vcdreport::first_pts_at (cdio, lsn, count) : -1;
}
