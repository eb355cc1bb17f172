/* The disc type names; see disc_types.h. */
#include "disc_types.h"

#include <strings.h>

namespace {

// Translates between disc types and their names by scanning one constant table. Parsing tries each
// row's canonical name and then its aliases, while both name getters go through row_of. A new row
// is picked up by all of these, but the list in vcd_type_names_text is separate text and has to be
// edited by hand.
constexpr vcd_type_name_t NAMES[] = {
  { VCD_TYPE_VCD, "vcd1.0", "VCD 1.0", { "vcd10", nullptr, nullptr } },
  { VCD_TYPE_VCD11, "vcd1.1", "VCD 1.1", { "vcd11", nullptr, nullptr } },
  { VCD_TYPE_VCD2, "vcd2.0", "VCD 2.0", { "vcd2", "vcd20", nullptr } },
  { VCD_TYPE_SVCD, "svcd", "SVCD", { nullptr, nullptr, nullptr } },
  { VCD_TYPE_HQVCD, "hqvcd", "HQ-VCD", { "hq-vcd", nullptr, nullptr } },
};

const vcd_type_name_t *row_of (vcd_type_t type)
{
  for (const vcd_type_name_t &row : NAMES)
    if (row.type == type)
      return &row;
  return nullptr;
}

} // namespace

const vcd_type_name_t *vcd_type_name_table (size_t *count)
{
  if (count)
    *count = sizeof NAMES / sizeof NAMES[0];
  return NAMES;
}

vcd_type_t vcd_type_from_name (const char *name)
{
  if (!name)
    return VCD_TYPE_INVALID;
  for (const vcd_type_name_t &row : NAMES)
    {
      if (!strcasecmp (name, row.name))
        return row.type;
      // Unused alias slots are null and must be skipped, because strcasecmp needs two real
      // strings. "VCD20" misses "vcd2.0" and "vcd2", then matches "vcd20".
      for (const char *alias : row.aliases)
        if (alias && !strcasecmp (name, alias))
          return row.type;
    }
  return VCD_TYPE_INVALID;
}

const char *vcd_type_name (vcd_type_t type)
{
  const vcd_type_name_t *row = row_of (type);
  return row ? row->name : nullptr;
}

const char *vcd_type_display_name (vcd_type_t type)
{
  const vcd_type_name_t *row = row_of (type);
  return row ? row->display_name : nullptr;
}

const char *vcd_type_names_text (void) { return "vcd1.0, vcd1.1, vcd2.0, svcd or hqvcd"; }
