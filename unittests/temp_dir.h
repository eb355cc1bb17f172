/* A fresh directory under /tmp for tests that write files; removed with
   everything in it afterwards. */
#ifndef STRAND_TEST_TEMP_DIR_H
#define STRAND_TEST_TEMP_DIR_H

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TempDir {
public:
  TempDir ()
  {
    /* A writable array, since mkdtemp replaces the X's in place and returns this same buffer;
       path_ takes a copy before the array goes out of scope. */
    char templ[] = "/tmp/strand-test-XXXXXX";
    if (const char *made = mkdtemp (templ))
      path_ = made;
    else
      ADD_FAILURE () << "cannot create a temporary directory";
  }
  ~TempDir ()
  {
    /* An empty path means that creation failed, so there is nothing to remove. */
    if (path_.empty ())
      return;
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system (cmd.c_str ()) != 0)
      ADD_FAILURE () << "cannot remove " << path_;
  }
  /* A copy's destructor would remove the directory while the original still uses it. */
  TempDir (const TempDir &) = delete;
  TempDir &operator= (const TempDir &) = delete;

  const std::string &path () const { return path_; }
  std::string operator/ (const std::string &name) const { return path_ + "/" + name; }

  /* Names in the directory (hidden ones too), sorted. */
  std::vector<std::string> entries () const
  {
    std::vector<std::string> names;
    if (DIR *d = opendir (path_.c_str ()))
      {
        while (struct dirent *e = readdir (d))
          if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
            names.push_back (e->d_name);
        closedir (d);
      }
    /* readdir gives no fixed order, so only the sorted names can be compared with a literal list. */
    std::sort (names.begin (), names.end ());
    return names;
  }

private:
  std::string path_;
};

#endif
