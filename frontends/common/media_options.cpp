/* The "any video in" options of the command lines: their rows and help,
   what each sets, and the lines and refusals about the CD's size; see
   media.h. */
#include "media.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "frontend.h"

namespace fe {

// The table is built on the first call and lives until the program ends, so the returned reference
// and the strings in its rows stay valid. A name must be spelled here exactly as
// `apply_media_option' compares it, without the dashes; a null argument marks a plain switch.
const std::vector<MediaOptionRow> &media_option_rows ()
{
  static const std::vector<MediaOptionRow> rows = {
    { "no-convert", nullptr,
      "refuse files that do not suit the disc type as they\n"
      "are, instead of converting them" },
    { "norm", "ntsc|pal",
      "convert every file to this norm (default: each file\n"
      "kept in its own, converted ones in that of most)" },
    { "keep-converted", "DIR", "keep the converted streams in DIR (made when missing)" },
    { "audio", "N|LANG[,N|LANG]",
      "the audio stream to take, by number (from 1) or\n"
      "language code; a second one is kept on SVCD" },
    { "cd-size", "MINUTES",
      "the CD's size in minutes: 74 or 80 (the default);\n"
      "21 or 24 for 8 cm discs (any from 1 to 99)" },
    { "overburn", nullptr, "write an image larger than the CD size" },
    { "quality", "fast|good|best",
      "the converted picture against the time it takes\n"
      "(default: good; the README gives the costs)" },
    { "accept-damaged", nullptr,
      "convert a damaged file (cut short, unreadable or\n"
      "undecodable parts) as far as it can be read, with a\n"
      "warning, instead of refusing it" },
  };
  return rows;
}

// Compares the name with each option in turn and writes the matching field of `o'. A name that
// matches none changes nothing and still gives 0, so callers pass names from the rows. `name' must
// not be null; a null `arg' is handled as empty where a value is needed.
int apply_media_option (MediaOptions &o, const char *name, const char *arg)
{
  std::string n = name;
  if (n == "no-convert")
    o.convert = false;
  else if (n == "overburn")
    o.overburn = true;
  else if (n == "keep-converted")
    {
      /* made when the streams are kept; something else of that name is refused now */
      struct stat st;
      // A path that stat cannot find passes, since the directory may be made later; an existing
      // file of that name is refused before any conversion time is spent.
      if (!arg || !*arg || (stat (arg, &st) == 0 && !S_ISDIR (st.st_mode)))
        return usage_error ("--keep-converted '%s' names no directory", arg ? arg : "");
      o.keep_dir = arg;
    }
  else if (n == "audio")
    {
      std::string v = arg ? arg : "";
      // Clears both choices first, so a repeated --audio replaces the earlier one instead of
      // mixing with it.
      o.audio = vcd_av_select_t {};
      size_t k = 0;
      // Takes one part per round. "1,ger" puts 1 in audio[0], moves `from' to 2, puts "ger" in
      // language[1] and breaks with k at 1. In "1," the second part is empty and is refused as
      // invalid.
      for (size_t from = 0; k < 2; k++)
        {
          size_t comma = v.find (',', from);
          std::string part = v.substr (from, comma == std::string::npos ? std::string::npos
                                                                        : comma - from);
          const bool number = !part.empty ()
                              && part.find_first_not_of ("0123456789") == std::string::npos;
          const bool language = part.size () >= 2 && part.size () <= 7
                                && part.find_first_not_of ("abcdefghijklmnopqrstuvwxyz"
                                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                     == std::string::npos;
          // Three digits at most keep atoi within range (999). "0" is neither a positive number
          // nor letters, so it reaches the error.
          if (number && part.size () <= 3 && atoi (part.c_str ()) > 0)
            o.audio.audio[k] = atoi (part.c_str ());
          else if (language)
            snprintf (o.audio.language[k], sizeof o.audio.language[k], "%s", part.c_str ());
          else
            return usage_error ("invalid --audio '%s': use a stream number from 1 or a "
                                "language code, a second one after a comma",
                                v.c_str ());
          if (comma == std::string::npos)
            break;
          from = comma + 1;
        }
      // k gets to 2 only when a comma follows the second part, as in "1,2,3"; the breaks leave it
      // at 0 or 1.
      if (k >= 2)
        return usage_error ("invalid --audio '%s': at most two audio streams", v.c_str ());
    }
  else if (n == "norm")
    {
      std::string v = arg ? arg : "";
      // Lower-cased first, so "PAL" works too; --quality below takes lower case only.
      std::transform (v.begin (), v.end (), v.begin (), ::tolower);
      if (v == "ntsc")
        o.norm = VCD_AV_NORM_NTSC;
      else if (v == "pal")
        o.norm = VCD_AV_NORM_PAL;
      else
        return usage_error ("invalid --norm '%s': use ntsc or pal", arg ? arg : "");
    }
  else if (n == "accept-damaged")
    o.accept_damaged = true;
  else if (n == "quality")
    {
      std::string v = arg ? arg : "";
      if (v == "fast")
        o.quality = VCD_AV_QUALITY_FAST;
      else if (v == "good")
        o.quality = VCD_AV_QUALITY_GOOD;
      else if (v == "best")
        o.quality = VCD_AV_QUALITY_BEST;
      else
        return usage_error ("invalid --quality '%s': use fast, good or best", v.c_str ());
    }
  else if (n == "cd-size")
    {
      std::string v = arg ? arg : "";
      // The two-character limit caps the value at 99, and the test for less than 1 refuses "0" and
      // "00".
      const bool digits = !v.empty () && v.size () <= 2
                          && std::all_of (v.begin (), v.end (), ::isdigit);
      if (!digits || atoi (v.c_str ()) < 1)
        return usage_error ("invalid --cd-size '%s': use 74 or 80 (minutes; 21 or 24 for "
                            "8 cm discs, any from 1 to 99)",
                            v.c_str ());
      o.cd_minutes = (unsigned) atoi (v.c_str ());
    }
  return 0;
}

unsigned long cd_capacity (const MediaOptions &o) { return vcd_av_cd_sectors (o.cd_minutes); }

std::string fullness_line (const MediaOptions &o, long sectors)
{
  char buf[160];
  unsigned long cap = cd_capacity (o);
  // 112000 of 360000 sectors is 31.1 and prints as 31%. Through rounding, 361000 sectors also show
  // as 100% although `size_problem' refuses them.
  snprintf (buf, sizeof buf, "disc:     %lu%% of %s %u-minute CD (%ld of %lu sectors)",
            (unsigned long) std::lround (100.0 * sectors / cap), o.cd_minutes == 80 ? "an" : "a",
            o.cd_minutes, sectors, cap);
  return buf;
}

std::string size_problem (const MediaOptions &o, long sectors)
{
  unsigned long cap = cd_capacity (o);
  // The test for zero or less comes before the cast, which would turn a negative count into a huge
  // one. An image of exactly `cap' sectors fits.
  if (o.overburn || sectors <= 0 || (unsigned long) sectors <= cap)
    return "";
  char buf[200];
  // 75 sectors make a second: 365000 sectors are 4866 whole seconds, printed as 81:06.
  snprintf (buf, sizeof buf,
            "the image takes %ld:%02ld minutes (%ld sectors), more than %s %u-minute CD holds "
            "(%lu); leave files out, or use --overburn if the recorder can",
            sectors / 75 / 60, sectors / 75 % 60, sectors, o.cd_minutes == 80 ? "an" : "a",
            o.cd_minutes, cap);
  return buf;
}

} // namespace fe
