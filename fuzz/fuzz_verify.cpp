/* The verifier over whole images: the input (image_seed.h) becomes a cue
   sheet and a sparse BIN, or an NRG, in memory-backed files (/dev/shm);
   the cue-sheet reader reads the sheet's text, the verifier checks every
   sector and maps the bad ones (writing a mended copy for every other
   input), and the sector reader reads the sectors at the edges. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cdio/logging.h>

#include "cue_sheet.h"
#include "image_seed.h"
#include "logging.h"
#include "verify.h"

namespace {

/* The largest image an input makes: every sector is read and checked. */
constexpr uint32_t MAX_SECTORS = 4000;

void quiet (vcd_log_level, const char[]) {}
void quiet_cdio (cdio_log_level_t, const char[]) {}

struct Files {
  std::string dir, cue, bin, nrg, copy;
  Files ()
  {
    char templ[] = "/dev/shm/strand-fuzz-verify-XXXXXX";
    const char *made = mkdtemp (templ);
    if (!made)
      {
        char fallback[] = "/tmp/strand-fuzz-verify-XXXXXX";
        made = mkdtemp (fallback);
      }
    dir = made ? made : "/tmp";
    cue = dir + "/image.cue";
    bin = dir + "/image.bin";
    nrg = dir + "/image.nrg";
    copy = dir + "/copy.bin";
  }
  ~Files ()
  {
    for (const std::string *f : { &cue, &bin, &nrg, &copy })
      unlink (f->c_str ());
    rmdir (dir.c_str ());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static Files files;
  vcd_log_install_handler (quiet);
  cdio_log_set_handler (quiet_cdio);

  /* the sheet's text as it stands in the input */
  if (size >= 2)
    {
      const size_t len = std::min<size_t> (image_seed::le16 (data), size - 2);
      vcdcue::Sheet sheet;
      vcdcue::Problem problem;
      if (!vcdcue::parse_sheet (std::string (reinterpret_cast<const char *> (data + 2), len),
                                "/nowhere/", &sheet, &problem))
        vcdcue::describe (problem);
    }

  unlink (files.cue.c_str ());
  const std::string image = image_seed::write_image (data, size, files.cue, files.bin, files.nrg,
                                                     MAX_SECTORS);
  if (image.empty ())
    return 0;
  const std::string source = image == files.bin ? files.cue : image;

  vcd_verify_options_t options {};
  options.repair_path = size % 2 ? files.copy.c_str () : nullptr;
  vcd_damage_map_t *map = nullptr;
  const vcd_verify_status_t status = vcd_verify_source (source.c_str (), &options, &map);
  /* STRAND_FUZZ_VERBOSE shows what each input verified as */
  static const bool verbose = getenv ("STRAND_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    fprintf (
      stderr, "verify %s: %d, %u sectors, %u present, %u bad\n", image == files.nrg ? "nrg" : "cue",
      int (status), map ? vcd_damage_map_summary (map)->sectors : 0,
      map ? vcd_damage_map_summary (map)->present : 0, map ? vcd_damage_map_summary (map)->bad : 0);
  if ((status == VCD_VERIFY_UNREADABLE) != (map == nullptr))
    abort ();
  if (map)
    {
      const vcd_verify_summary_t *summary = vcd_damage_map_summary (map);
      const unsigned n = vcd_damage_map_count (map);
      if (!summary || n != summary->bad || summary->present > summary->sectors)
        abort ();
      for (unsigned i = 0; i < n; i++)
        {
          const vcd_damage_t *d = vcd_damage_map_get (map, i);
          if (!d || !d->item || strlen (d->item) > 4096)
            abort ();
          vcd_damage_hit_name (d->hit);
        }
      vcd_damage_map_source (map);
      vcd_damage_map_destroy (map);
    }
  unlink (files.copy.c_str ());

  if (vcd_sector_reader_t *reader = vcd_sector_reader_open (source.c_str ()))
    {
      uint8_t raw[2352];
      const uint32_t count = vcd_sector_reader_count (reader);
      for (int32_t lsn : { -1, 0, 16, 150, int32_t (count) - 1, int32_t (count) })
        vcd_sector_reader_read (reader, lsn, raw);
      vcd_sector_reader_close (reader);
    }
  return 0;
}
