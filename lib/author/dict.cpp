/*
 * Keeps zero-filled sector buffers for ranges reserved in the object's ISO bitmap, and finds them
 * by key or by sector. Inserting creates the buffer_dict list on first use; until then lookups
 * give NULL. Cleaning frees the entries, so pointers obtained earlier become invalid, but leaves
 * the bitmap as it is.
 */
#include "dict.h"

#include <cstdlib>
#include <cstring>

#include <cdio/iso9660.h>

#include "logging.h"
#include "salloc.h"

namespace {

void free_entry (void *p)
{
  auto *e = static_cast<VcdDictEntry *> (p);
  free (e->key);
  free (e->buf);
  free (e);
}

} // namespace

int _dict_key_cmp (void *a, void *b)
{
  vcd_assert_or_return (a != NULL, 0);
  vcd_assert_or_return (b != NULL, 0);
  // Nonzero means a match, the reverse of strcmp, because _cdio_list_find stops at the first
  // nonzero result.
  return !strcmp (static_cast<VcdDictEntry *> (a)->key, static_cast<const char *> (b));
}

int _dict_sector_cmp (void *a, void *b)
{
  vcd_assert_or_return (a != NULL, 0);
  vcd_assert_or_return (b != NULL, 0);
  const VcdDictEntry *e = static_cast<VcdDictEntry *> (a);
  const uint32_t s = *static_cast<const uint32_t *> (b);
  // Subtracting avoids overflow in sector + length. An entry at 10 of length 3 matches 10 to 12;
  // for 13 the difference is 3 and fails.
  return e->sector <= s && s - e->sector < e->length;
}

VcdDictEntry *_dict_insert (VcdObj *obj, const char key[], uint32_t sector, uint32_t length,
                            uint8_t end_flags)
{
  vcd_assert_or_return (obj != NULL, NULL);
  vcd_assert_or_return (key != NULL, NULL);
  vcd_assert_or_return (length > 0, NULL);

  const uint32_t first = _vcd_salloc (obj->iso_bitmap, sector, length);
  if (first == SECTOR_NIL)
    {
      vcd_assert_not_reached ();
      return NULL;
    }

  auto *e = static_cast<VcdDictEntry *> (calloc (1, sizeof (VcdDictEntry)));
  e->key = strdup (key);
  // Takes the sector the allocator returned, not the one requested.
  e->sector = first;
  e->length = length;
  e->buf = calloc (length, ISO_BLOCKSIZE);
  e->flags = end_flags;
  if (!obj->buffer_dict)
    obj->buffer_dict = _cdio_list_new ();
  // The newest entry comes first, so it is the one found when a key is inserted twice.
  _cdio_list_prepend (obj->buffer_dict, e);
  return e;
}

VcdDictEntry *_dict_get_bykey (VcdObj *obj, const char key[])
{
  vcd_assert_or_return (obj != NULL, NULL);
  vcd_assert_or_return (key != NULL, NULL);
  if (!obj->buffer_dict)
    return NULL;
  CdioListNode_t *node = _cdio_list_find (obj->buffer_dict, _dict_key_cmp, (void *) key);
  return node ? static_cast<VcdDictEntry *> (_cdio_list_node_data (node)) : NULL;
}

VcdDictEntry *_dict_get_bysector (VcdObj *obj, uint32_t sector)
{
  vcd_assert_or_return (obj != NULL, NULL);
  vcd_assert_or_return (sector != SECTOR_NIL, NULL);
  if (!obj->buffer_dict)
    return NULL;
  CdioListNode_t *node = _cdio_list_find (obj->buffer_dict, _dict_sector_cmp, &sector);
  return node ? static_cast<VcdDictEntry *> (_cdio_list_node_data (node)) : NULL;
}

void *_dict_get_sector (VcdObj *obj, uint32_t sector)
{
  vcd_assert_or_return (sector != SECTOR_NIL, NULL);
  VcdDictEntry *e = _dict_get_bysector (obj, sector);
  if (!e)
    return NULL;
  // Sector 12 of an entry starting at 10 lies two blocks into its buffer.
  return static_cast<uint8_t *> (e->buf) + (size_t) (sector - e->sector) * ISO_BLOCKSIZE;
}

uint8_t _dict_get_sector_flags (VcdObj *obj, uint32_t sector)
{
  vcd_assert_or_return (sector != SECTOR_NIL, 0);
  VcdDictEntry *e = _dict_get_bysector (obj, sector);
  // The flags belong to the entry's last sector; earlier sectors and unknown ones give 0.
  return (e && sector == e->sector + e->length - 1) ? e->flags : 0;
}

void _dict_clean (VcdObj *obj)
{
  vcd_assert_or_return (obj != NULL);
  if (!obj->buffer_dict)
    return;
  _cdio_list_free (obj->buffer_dict, true, free_entry);
  // Lets a later insert start a new list instead of using the freed one.
  obj->buffer_dict = NULL;
}
