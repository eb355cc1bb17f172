/* Building the menu of a 300-song karaoke disc (SVCD, the songs as entry
   points): laying out 34 pages, rendering each with Cairo and Pango,
   encoding it as a still, adding it as a segment item (which scans it) and
   appending the 334 lists.  Goal: the whole build under 2 s.  The parts
   alone (one page rendered, one still encoded) show where the time goes.

     build/bench/bench_menu_300 [--benchmark_repetitions=3] */
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "logging.h"
#include "menu.h"
#include "pbc.h"
#include "vcd.h"

namespace {

const char *const TITLES[] = { "Frère Jacques", "Катюша",       "東京の夜",
                               "ลอยกระทง",      "أغنية الصباح", "Yesterday Once More",
                               "月亮代表我的心" };

struct Songs {
  std::vector<std::string> ids;
  std::vector<vcd_menu_item_t> items;
  explicit Songs (unsigned n)
  {
    for (unsigned i = 1; i <= n; i++)
      ids.push_back ("song-" + std::to_string (i));
    for (unsigned i = 0; i < n; i++)
      items.push_back (vcd_menu_item_t { TITLES[i % 7], ids[i].c_str (), 200.0, nullptr, 0 });
  }
};

void quiet (vcd_log_level, const char *) {}

struct TempDir {
  std::string path;
  TempDir ()
  {
    char templ[] = "/tmp/strand-bench-XXXXXX";
    path = mkdtemp (templ) ? templ : "/tmp";
  }
  ~TempDir () { rmdir (path.c_str ()); }
};

void BM_Menu300Build (benchmark::State &state)
{
  vcd_log_install_handler (quiet);
  Songs songs (300);
  TempDir dir;
  for (auto _ : state)
    {
      VcdObj *obj = vcd_obj_new (VCD_TYPE_SVCD);
      vcd_menu_options_t opts;
      vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
      vcd_menu_t *menu = nullptr;
      if (vcd_menu_new (&opts, songs.items.data (), 300, &menu) != 0
          || vcd_menu_build (menu, obj, dir.path.c_str ()) != 0)
        state.SkipWithError ("menu build failed");
      state.counters["pages"] = vcd_menu_page_count (menu);
      vcd_obj_destroy (obj);
      vcd_menu_free (menu); /* removes the stills */
    }
}
BENCHMARK (BM_Menu300Build)->Unit (benchmark::kMillisecond)->UseRealTime ();

void BM_RenderPage (benchmark::State &state)
{
  Songs songs (300);
  vcd_menu_options_t opts;
  vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
  vcd_menu_t *menu = nullptr;
  vcd_menu_new (&opts, songs.items.data (), 300, &menu);
  unsigned page = 0;
  for (auto _ : state)
    {
      vcd_av_picture_t pic;
      if (vcd_menu_render_page (menu, page++ % 34, &pic, nullptr) != 0)
        state.SkipWithError ("render failed");
      vcd_av_picture_free (&pic);
    }
  vcd_menu_free (menu);
}
BENCHMARK (BM_RenderPage)->Unit (benchmark::kMillisecond);

void BM_WriteStill (benchmark::State &state)
{
  vcd_log_install_handler (quiet);
  Songs songs (9);
  vcd_menu_options_t opts;
  vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
  vcd_menu_t *menu = nullptr;
  vcd_menu_new (&opts, songs.items.data (), 9, &menu);
  vcd_av_picture_t pic;
  vcd_menu_render_page (menu, 0, &pic, nullptr);
  TempDir dir;
  const std::string path = dir.path + "/still.mpg";
  for (auto _ : state)
    if (vcd_av_write_still (&pic, VCD_TYPE_SVCD, VCD_AV_NORM_NTSC, false, path.c_str ()) != 0)
      state.SkipWithError ("still failed");
  remove (path.c_str ());
  vcd_av_picture_free (&pic);
  vcd_menu_free (menu);
}
BENCHMARK (BM_WriteStill)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
