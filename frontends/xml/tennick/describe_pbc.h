/* From a disc back to a description: its playback control, the lists
   and the play items they name (describe.cpp puts the rest together). */
#ifndef TENNICK_DESCRIBE_PBC_H
#define TENNICK_DESCRIBE_PBC_H

#include <map>
#include <optional>
#include <set>
#include <string>

#include <strand/info.h>
#include <strand/logging.h>

#include "description.h"

namespace tennick {

/* Why a disc cannot be described: thrown inside, caught by describe_disc. */
struct Failure {
  std::string text;
};

[[noreturn]] inline void fail (std::string text) { throw Failure { std::move (text) }; }

/* The play items of the disc by number, with the ids the description
   gives them, and the entry points that lists name. */
struct PlayItems {
  std::map<unsigned, std::string> ids; /* play-item number -> id */
  std::set<unsigned> wanted_entries;   /* entry numbers that lists name */

  std::optional<std::string> id (unsigned number, const std::string &list)
  {
    if (number == 0)
      return std::nullopt;
    vcdinfo_itemid_t item;
    vcdinfo_classify_itemid (static_cast<uint16_t> (number), &item);
    if (item.type == VCDINFO_ITEM_ENTRY)
      wanted_entries.insert (item.num);
    auto it = ids.find (number);
    if (it != ids.end ())
      return it->second;
    if (item.type == VCDINFO_ITEM_ENTRY)
      return "entry-" + std::to_string (item.num + 1);
    vcd_log_warn ("list '%s' names play item %u, which is no item of the disc; left out",
                  list.c_str (), number);
    return std::nullopt;
  }
};

/* The disc's lists into `d' (none on a type without playback control). */
void describe_pbc (vcdinfo_obj_t *vcd, vcd_type_t type, PlayItems &items, Description &d);

} // namespace tennick

#endif
