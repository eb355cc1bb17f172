/*
 * Checks the helpers that split, join and copy C strings and raw memory, together with their null
 * and empty cases. The results are heap memory which each test releases.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "util.h"

TEST (Util, StrsplitDropsEmptyTokens)
{
  char **v = _vcd_strsplit ("/a//b/", '/');
  ASSERT_EQ (_vcd_strlenv (v), 2u);
  EXPECT_STREQ (v[0], "a");
  EXPECT_STREQ (v[1], "b");
  EXPECT_EQ (v[2], nullptr);
  _vcd_strfreev (v);

  v = _vcd_strsplit ("", '/');
  EXPECT_EQ (_vcd_strlenv (v), 0u);
  _vcd_strfreev (v);
}

TEST (Util, StrjoinJoinsFirstCount)
{
  char a[] = "a", b[] = "b", c[] = "c";
  char *v[] = { a, b, c, nullptr };
  struct {
    unsigned count;
    const char *delim;
    const char *expected;
  } cases[] = {
    { 2, "/", "a/b" },
    { 3, "::", "a::b::c" },
    { 1, "/", "a" },
    { 0, "/", "" },
  };
  // The count decides and not the closing null: v holds three strings, yet count 2 gives "a/b" and
  // count 0 an empty string.
  for (const auto &c : cases)
    {
      char *s = _vcd_strjoin (v, c.count, c.delim);
      EXPECT_STREQ (s, c.expected);
      free (s);
    }
}

TEST (Util, StrdupUpperAndMemdup)
{
  // The byte \xe4 lies outside ASCII and stays as it is.
  char *s = _vcd_strdup_upper ("abc/Def_09\xe4z");
  EXPECT_STREQ (s, "ABC/DEF_09\xe4Z");
  free (s);
  EXPECT_EQ (_vcd_strdup_upper (nullptr), nullptr);

  const unsigned char bytes[] = { 0, 1, 2, 0, 3 };
  void *m = _vcd_memdup (bytes, sizeof bytes);
  EXPECT_EQ (memcmp (m, bytes, sizeof bytes), 0);
  free (m);
  EXPECT_EQ (_vcd_memdup (nullptr, 4), nullptr);
}
