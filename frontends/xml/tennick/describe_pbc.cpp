/* A disc's playback control as a description's lists; see describe_pbc.h. */
#include "describe_pbc.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <strand/info.h>
#include <strand/layout.h>
#include <strand/logging.h>
#include <strand/pbc.h>

namespace tennick {

namespace {

/* What a description can hold: selections 1 to 99. */
constexpr unsigned MAX_SELECTIONS = 99;

// The id joins a prefix for the list's type with its number, so the second list of a disc becomes
// "play-2", "end-2" or "menu-2". Any type other than a play or end list counts as a menu. Links
// are resolved to these same strings, so both uses must pass the same type and number.
std::string list_id (uint8_t type, unsigned lid)
{
  const char *prefix = type == PSD_TYPE_PLAY_LIST  ? "play-"
                       : type == PSD_TYPE_END_LIST ? "end-"
                                                   : "menu-";
  return prefix + std::to_string (lid);
}

// Four zero coordinates stand for no area and give none; a single nonzero coordinate is enough to
// keep it.
std::optional<Area> area_of (const vcdinfo_area_t &a)
{
  if (!a.x1 && !a.y1 && !a.x2 && !a.y2)
    return std::nullopt;
  return Area { a.x1, a.y1, a.x2, a.y2 };
}

/* The descriptors of the standard or extended PSD, in layout order. */
std::vector<vcdinfo_descriptor_t> descriptors_of (vcdinfo_obj_t *vcd, bool extended)
{
  uint32_t damaged_at;
  const unsigned n = vcdinfo_get_num_descriptors (vcd, extended, &damaged_at);
  if (damaged_at != UINT32_MAX && !extended)
    fail ("PSD descriptor at byte " + std::to_string (damaged_at) + " is damaged");
  std::vector<vcdinfo_descriptor_t> out (n);
  // The index order is kept because describe_pbc numbers lists by position and pairs the two PSDs
  // index by index.
  for (unsigned i = 0; i < n; i++)
    vcdinfo_get_descriptor (vcd, extended, i, &out[i]);
  if (damaged_at != UINT32_MAX)
    fail ("PSD descriptor at byte " + std::to_string (damaged_at) + " is damaged");
  return out;
}

// Builds one list from its descriptor `p`. Links go through `target` and play items through
// `items.id`, which also records the entry points named, so calling this has an effect beyond the
// returned list. `with_areas` may be null, and then no selection areas are set.
List describe_list (
  const vcdinfo_descriptor_t &p, const vcdinfo_descriptor_t *with_areas, unsigned number, bool svcd,
  PlayItems &items,
  const std::function<std::optional<std::string> (unsigned, const std::string &)> &target)
{
  List l;
  l.id = list_id (p.type, number);
  l.rejected = p.rejected;
  l.previous = target (p.prev_offset, l.id);
  l.next = target (p.next_offset, l.id);
  l.return_ = target (p.return_offset, l.id);
  switch (p.type)
    {
    case PSD_TYPE_PLAY_LIST:
      l.kind = ListKind::play;
      // The disc counts playing time in fifteenths of a second: 150 becomes 10 seconds.
      l.playing_time = p.playing_time / 15.0;
      l.wait = p.wait;
      l.auto_pause_wait = p.auto_pause_wait;
      for (unsigned k = 0; k < p.noi; k++)
        l.items.push_back (items.id (p.items[k], l.id));
      break;
    case PSD_TYPE_END_LIST:
      l.kind = ListKind::end;
      if (svcd)
        {
          // Only SVCD and HQ-VCD end lists take these two; on other types they keep their empty
          // defaults.
          l.next_volume = p.next_volume;
          l.change_picture = items.id (p.change_picture, l.id);
        }
      break;
      default: {
        l.kind = ListKind::selection;
        l.base = p.bsn;
        l.mode = p.default_offset == PSD_OFS_MULTI_DEF          ? VCD_SELECTION_MULTI_DEFAULT
                 : p.default_offset == PSD_OFS_MULTI_DEF_NO_NUM ? VCD_SELECTION_MULTI_DEFAULT_NO_NUM
                                                                : VCD_SELECTION_NORMAL;
        // The two multi-default values are markers, not offsets. Looking them up as links would
        // only warn about a list that does not exist.
        if (l.mode == VCD_SELECTION_NORMAL)
          l.default_ = target (p.default_offset, l.id);
        l.timeout = target (p.timeout_offset, l.id);
        l.timeout_wait = p.timeout_wait;
        l.loops = p.loops;
        l.delayed_jump = p.delayed_jump;
        l.item = items.id (p.item, l.id);
        for (unsigned k = 0; k < p.nos; k++)
          {
            Select sel;
            sel.target = target (p.selections[k], l.id);
            if (with_areas)
              sel.area = area_of (with_areas->areas[k]);
            l.selections.push_back (sel);
          }
        if (with_areas)
          {
            l.previous_area = area_of (with_areas->prev_area);
            l.next_area = area_of (with_areas->next_area);
            l.return_area = area_of (with_areas->return_area);
            l.default_area = area_of (with_areas->default_area);
          }
        // The last number is base + nos - 1, so base 50 with 50 selections ends at 99 and passes,
        // while 51 selections would reach 100 and fail.
        if (l.base < 1 || l.base > MAX_SELECTIONS || l.base + p.nos > MAX_SELECTIONS + 1)
          fail ("list " + std::to_string (number) + " has selections numbered beyond 1 to 99");
        break;
      }
    }
  return l;
}

} // namespace

void describe_pbc (vcdinfo_obj_t *vcd, vcd_type_t type, PlayItems &items, Description &d)
{
  // A disc without playback control, or whose PSD cannot be read, simply gets no lists; this is
  // not a failure.
  if (!vcdinfo_has_pbc (vcd) || !vcdinfo_read_psd (vcd))
    return;
  const bool svcd = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
  std::vector<vcdinfo_descriptor_t> lists = descriptors_of (vcd, false);

  /* VCD 2.0 keeps the selection areas in the extended PSD only */
  std::vector<vcdinfo_descriptor_t> extended;
  if (type == VCD_TYPE_VCD2 && vcdinfo_get_psd_x (vcd) && vcdinfo_get_psd_x_size (vcd))
    {
      extended = descriptors_of (vcd, true);
      if (extended.size () != lists.size ())
        {
          vcd_log_warn ("the extended PSD holds %zu lists, the PSD %zu; selection areas left out",
                        extended.size (), lists.size ());
          // An empty vector switches the pairing below off, since index i would no longer mean the
          // same list in both PSDs.
          extended.clear ();
        }
    }

  // All offsets are mapped before any list is described, so that a link to a later list resolves
  // too. The number is i + 1, as in the call to describe_list below.
  std::map<unsigned, std::string> by_offset;
  for (size_t i = 0; i < lists.size (); i++)
    by_offset[lists[i].offset] = list_id (lists[i].type, static_cast<unsigned> (i + 1));
  // A disabled link is dropped silently, whereas one to an unknown offset is dropped with a
  // warning.
  auto target = [&] (unsigned offset, const std::string &from) -> std::optional<std::string> {
    if (offset == PSD_OFS_DISABLED)
      return std::nullopt;
    auto it = by_offset.find (offset);
    if (it == by_offset.end ())
      {
        vcd_log_warn ("list '%s' links to offset 0x%04x, where no list starts; left out",
                      from.c_str (), offset);
        return std::nullopt;
      }
    return it->second;
  };

  for (size_t i = 0; i < lists.size (); i++)
    {
      const vcdinfo_descriptor_t *with_areas = nullptr;
      // `extended` is filled only for VCD 2.0, so the two branches never compete. SVCD and HQ-VCD
      // lists carry their own areas and serve as both arguments.
      if (!extended.empty () && extended[i].type == PSD_TYPE_EXT_SELECTION_LIST)
        with_areas = &extended[i];
      else if (svcd)
        with_areas = &lists[i];
      d.lists.push_back (
        describe_list (lists[i], with_areas, static_cast<unsigned> (i + 1), svcd, items, target));
    }
}

} // namespace tennick
