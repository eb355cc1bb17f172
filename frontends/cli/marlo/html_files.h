/* The HTML report's files: the page and its pictures written under
   temporary names and renamed together, and the pictures of the disc's
   items decoded once each. */
#ifndef STRAND_MARLO_HTML_FILES_H
#define STRAND_MARLO_HTML_FILES_H

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <strand/outputs.h>

#include "html_text.h"
#include "marlo.h"
#include "picture.h"

namespace marlo {
namespace page {

constexpr unsigned PICTURE_SECTORS = 150; /* about 1 s of a VCD stream: a GOP or more */

/* Files written so far under temporary names, renamed all at once at the
   end, removed when anything fails.  The temporaries are the process's
   (a signal removes them, a later run removes what a killed one left), and
   no name in DIR that is a link, a FIFO or a device is replaced. */
class Output {
public:
  explicit Output (std::string dir) : dir_ (std::move (dir)) {}
  ~Output ()
  {
    for (auto &f : staged_)
      {
        unlink (f.first.c_str ());
        vcd_temp_forget (f.first.c_str ());
      }
  }

  /* The temporary to write for DIR/NAME; "" when none can be made. */
  std::string stage (const std::string &name)
  {
    const size_t dot = name.rfind ('.');
    int fd = -1;
    char *tmp = vcd_temp_make (dir_.c_str (), dot == std::string::npos ? nullptr : &name[dot], &fd);
    if (!tmp)
      return "";
    close (fd);
    staged_.emplace_back (tmp, dir_ + "/" + name);
    free (tmp);
    return staged_.back ().first;
  }

  bool commit (std::string *error)
  {
    for (auto &f : staged_)
      if (const char *problem = vcd_output_problem (f.second.c_str ()))
        {
          *error = "cannot write " + f.second + ": " + problem;
          return false;
        }
    for (auto &f : staged_)
      {
        if (rename (f.first.c_str (), f.second.c_str ()) != 0)
          {
            *error = "cannot write " + f.second + ": " + strerror (errno);
            return false;
          }
        vcd_temp_forget (f.first.c_str ());
        f.first.clear ();
      }
    staged_.clear ();
    return true;
  }

private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> staged_;
};

struct Image {
  std::string file;
  unsigned width = 0, height = 0;
};

inline std::string img (const Image &im, const std::string &alt)
{
  return "<img src=\"" + esc (im.file) + "\" width=\"" + std::to_string (im.width) + "\" height=\""
         + std::to_string (im.height) + "\" alt=\"" + esc (alt) + "\">";
}

class Pictures {
public:
  Pictures (vcdinfo_obj_t *obj, Output &out) : obj_ (obj), out_ (out) {}

  /* The picture of an item ("track-2", "segment-1", ...), decoded once. */
  const Picture *of (const std::string &item)
  {
    auto it = decoded_.find (item);
    if (it != decoded_.end ())
      return it->second.width ? &it->second : nullptr;
    Picture &pic = decoded_[item];
    CdIo_t *cdio = vcdinfo_get_source (obj_);
    unsigned n = 0;
    if (sscanf (item.c_str (), "track-%u", &n) == 1 && n >= 1 && n <= vcdinfo_get_num_tracks (obj_))
      {
        const unsigned sectors = vcdinfo_get_track_sect_count (obj_, track_t (n));
        decode_picture (cdio, vcdinfo_get_track_lsn (obj_, track_t (n)) + lsn_t (sectors / 10),
                        sectors - sectors / 10, PICTURE_SECTORS, &pic);
      }
    else if (sscanf (item.c_str (), "segment-%u", &n) == 1 && n >= 1
             && n <= vcdinfo_get_num_segments (obj_))
      decode_picture (cdio, vcdinfo_get_seg_lsn (obj_, n - 1),
                      vcdinfo_get_seg_sector_count (obj_, n - 1), PICTURE_SECTORS, &pic);
    else if (sscanf (item.c_str (), "entry-%u", &n) == 1 && n >= 1
             && n <= vcdinfo_get_num_entries (obj_))
      decode_picture (cdio, vcdinfo_get_entry_lsn (obj_, n - 1),
                      vcdinfo_get_entry_sect_count (obj_, n - 1), PICTURE_SECTORS, &pic);
    return pic.width ? &pic : nullptr;
  }

  /* The picture written as NAME.png at `width'; false when there is none
     or it cannot be written (*failed then). */
  bool write (const std::string &item, const std::string &name, unsigned width,
              const std::vector<Area> &areas, Image *im)
  {
    const Picture *pic = of (item);
    if (!pic)
      return false;
    im->file = name + ".png";
    im->width = width;
    if (!write_png (*pic, width, areas, out_.stage (im->file), &im->height))
      {
        failed_ = true;
        return false;
      }
    if (name == item && areas.empty ())
      files_[item] = im->file;
    return true;
  }

  bool failed () const { return failed_; }

  /* The items' plain pictures written so far, by item. */
  const std::map<std::string, std::string> &files () const { return files_; }

  /* How a player shows the item's picture (4:3 when it has none). */
  double aspect (const std::string &item)
  {
    const Picture *pic = of (item);
    return pic ? display_aspect (*pic) : 4.0 / 3.0;
  }

private:
  vcdinfo_obj_t *obj_;
  Output &out_;
  std::map<std::string, Picture> decoded_;
  std::map<std::string, std::string> files_;
  bool failed_ = false;
};

/* A section that opens and closes; open when it is short, so that a disc
   of many items gives a page people can look over before they open what
   they want. */

} // namespace page
} // namespace marlo

#endif
