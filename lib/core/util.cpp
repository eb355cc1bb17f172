/*
 * Helpers that split, join, count and copy strings and memory. Results are malloc'd and belong to
 * the caller. String vectors end with a null pointer, which the counting and freeing functions
 * rely on, while joining goes by an explicit count.
 */
#include "util.h"

#include <cstdlib>
#include <cstring>

#include "logging.h"

char **_vcd_strsplit (const char str[], char delim)
{
  vcd_assert_or_return (str != NULL, nullptr);

  char *_str = strdup (str);
  vcd_assert_or_return (_str != NULL, nullptr);

  // One more than the delimiters is the most tokens there can be. "a,,b" split at ',' counts 3 and
  // gets 4 slots; strtok_r yields only "a" and "b", and the zeroed rest ends the vector.
  unsigned n = 1;
  for (const char *p = _str; *p; p++)
    if (*p == delim)
      n++;

  char **strv = static_cast<char **> (calloc (n + 1, sizeof (char *)));
  const char delim_str[2] = { delim, '\0' };

  unsigned i = 0;
  char *saveptr = nullptr;
  for (char *tok = strtok_r (_str, delim_str, &saveptr); tok;
       tok = strtok_r (nullptr, delim_str, &saveptr))
    strv[i++] = strdup (tok);

  free (_str);
  return strv;
}

char *_vcd_strjoin (char *strv[], unsigned count, const char delim[])
{
  vcd_assert_or_return (strv != NULL, nullptr);
  vcd_assert_or_return (delim != NULL, nullptr);

  size_t len = 0;
  const size_t delim_len = strlen (delim);
  for (unsigned n = 0; n < count; n++)
    len += strlen (strv[n]) + (n ? delim_len : 0);

  // The extra zeroed byte is the terminator, as memcpy below adds none. Joining "a", "bc" and "d"
  // with ", " needs 4 + 2 * 2 = 8 bytes, plus that one. A count of 0 gives an empty string.
  char *result = static_cast<char *> (calloc (1, len + 1));
  char *p = result;
  for (unsigned n = 0; n < count; n++)
    {
      if (n)
        {
          memcpy (p, delim, delim_len);
          p += delim_len;
        }
      size_t part = strlen (strv[n]);
      memcpy (p, strv[n], part);
      p += part;
    }
  return result;
}

size_t _vcd_strlenv (char **str_array)
{
  vcd_assert_or_return (str_array != NULL, 0);

  size_t n = 0;
  while (str_array[n])
    n++;
  return n;
}

void _vcd_strfreev (char **strv)
{
  vcd_assert_or_return (strv != NULL);

  for (size_t n = 0; strv[n]; n++)
    free (strv[n]);
  free (strv);
}

char *_vcd_strdup_upper (const char str[])
{
  if (!str)
    return nullptr;

  char *new_str = strdup (str);
  for (char *p = new_str; *p; p++)
    if (*p >= 'a' && *p <= 'z')
      *p = (char) (*p - 'a' + 'A');
  return new_str;
}

void *_vcd_memdup (const void *mem, size_t count)
{
  if (!mem)
    return nullptr;

  // malloc (0) may return null, so an empty copy asks for one byte.
  void *new_mem = malloc (count ? count : 1);
  memcpy (new_mem, mem, count);
  return new_mem;
}
