/* The preview page and the WebM files of its moving items. */
#include "html_preview.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <cdio/cdio.h>
#include <strand/av.h>
#include <strand/report.h>

#include "frontend.h"
#include "preview_assets.h"

namespace marlo {

namespace {

constexpr unsigned RAW = 2336;       /* a Mode 2 sector after its header, as libcdio reads it */
constexpr unsigned SUBHEADER = 8;    /* CD-ROM XA sub-header, twice */
constexpr unsigned PAYLOAD = 2324;   /* Form 2 user data: one pack */
constexpr unsigned CHUNK = 16;       /* sectors a read */
constexpr uint8_t SM_TRIGGER = 0x10; /* sub-mode bit of an auto-pause point */
constexpr unsigned MAX_WORKERS = 4;
/* auto-pause points kept an item: a disc has a few; a damaged one that
   flags every sector costs no more than this many timestamp searches */
constexpr size_t MAX_PAUSES = 99;

/* A track or moving segment to play: its sectors on the disc. */
struct Item {
  // Names the item everywhere: its WebM is id + ".webm", and the page's "media" and "pauses"
  // objects use it as their key.
  std::string id;
  lsn_t lsn = 0;
  unsigned sectors = 0;
  double seconds = 0;
  double aspect = 4.0 / 3.0;
  std::vector<unsigned> triggers; /* sectors from `lsn' with the auto-pause bit */
  // Starts as VCD_AV_OK and changes only in video mode, so OK alone does not mean that a WebM
  // exists; `converted' says that. One worker owns an item at a time, so these fields need no
  // lock, and write_preview reads them after the threads are joined.
  int result = VCD_AV_OK;
  bool converted = false;
};

/* The items' sectors handed to the converter as their packs, one sector's
   payload after the other; sectors that cannot be read are left out.
   Notes the sectors that carry an auto-pause point. */
class SectorReader {
public:
  SectorReader (CdIo_t *cdio, Item &item, std::atomic<uint64_t> &done)
    : cdio_ (cdio), item_ (item), done_ (done), raw_ (size_t (CHUNK) * RAW)
  {}

  // The converter's read callback. `user' must be the SectorReader itself, which therefore has to
  // outlive the conversion.
  static int read (void *user, uint8_t *buf, int size)
  {
    return static_cast<SectorReader *> (user)->take (buf, size);
  }

  /* Reads on to the end, for the auto-pause points alone. */
  void scan ()
  {
    // fill() passes over unreadable chunks by itself and returns false only when the item has no
    // more sectors to give, so a damaged stretch does not end the scan early. The packs are
    // dropped; keep() has noted the triggers by then.
    while (fill ())
      pending_.clear ();
  }

private:
  int take (uint8_t *buf, int size)
  {
    // Refills only when the last chunk is used up; 0 tells the converter that the item has ended.
    if (at_ >= pending_.size () && !fill ())
      return 0;
    // May give less than asked for. A full chunk holds 16 * 2324 = 37184 bytes, so requests of
    // 32768 get 32768 first and then the remaining 4416.
    const size_t n = std::min<size_t> (size_t (size), pending_.size () - at_);
    memcpy (buf, pending_.data () + at_, n);
    at_ += n;
    return int (n);
  }

  bool fill ()
  {
    pending_.clear ();
    at_ = 0;
    // Goes on until at least one sector could be read or the item ends. Stopping at an unreadable
    // chunk would leave pending_ empty, which take() reports as the end of the item.
    while (pending_.empty () && next_ < item_.sectors)
      {
        // The last chunk is shorter: an item of 40 sectors is read as 16, 16 and 8.
        const unsigned n = std::min (CHUNK, item_.sectors - next_);
        const lsn_t lsn = item_.lsn + lsn_t (next_);
        if (cdio_read_mode2_sectors (cdio_, raw_.data (), lsn, true, n) == DRIVER_OP_SUCCESS)
          for (unsigned k = 0; k < n; k++)
            keep (raw_.data () + size_t (k) * RAW, next_ + k);
        else /* one by one, to keep what can be read */
          for (unsigned k = 0; k < n; k++)
            if (cdio_read_mode2_sector (cdio_, raw_.data (), lsn + lsn_t (k), true)
                == DRIVER_OP_SUCCESS)
              keep (raw_.data (), next_ + k);
        // Both counters move on for unreadable sectors too, so the loop ends and the progress
        // reaches its total on a damaged disc.
        next_ += n;
        done_ += n;
      }
    return !pending_.empty ();
  }

  void keep (const uint8_t *sector, unsigned index)
  {
    // The sub-mode is the third byte of the sub-header. Sectors come in ascending order, so the
    // list is sorted, and past MAX_PAUSES it keeps the earliest ones.
    if ((sector[2] & SM_TRIGGER) && item_.triggers.size () < MAX_PAUSES)
      item_.triggers.push_back (index);
    // Bytes 8 to 2331 of the 2336 are the pack; the sub-header before it and the last 4 bytes are
    // left out.
    pending_.insert (pending_.end (), sector + SUBHEADER, sector + SUBHEADER + PAYLOAD);
  }

  CdIo_t *cdio_;
  Item &item_;
  // Shared by the readers of all threads, hence atomic; each_item shows it as progress.
  std::atomic<uint64_t> &done_;
  std::vector<uint8_t> raw_, pending_;
  // at_ is the offset of the next byte to hand out of pending_; next_ is the next sector to read,
  // counted from the item's start, as the trigger indexes are.
  size_t at_ = 0;
  unsigned next_ = 0;
};

/* The tracks and the moving segment items (a segment item with the units
   that continue it). */
std::vector<Item> moving_items (vcdinfo_obj_t *obj, const Json &report,
                                const PreviewPictures &pictures)
{
  std::vector<Item> items;
  const auto aspect = [&] (const std::string &id) {
    auto it = pictures.aspects.find (id);
    return it != pictures.aspects.end () ? it->second : 4.0 / 3.0;
  };
  for (const Json &t : report["tracks"])
    {
      Item it;
      it.id = t["id"].get<std::string> ();
      // Report numbers count from 1. Tracks are looked up by that number, while segments below
      // need it less one.
      const track_t n = track_t (t["number"].get<unsigned> ());
      it.lsn = vcdinfo_get_track_lsn (obj, n);
      it.sectors = vcdinfo_get_track_sect_count (obj, n);
      it.seconds = t["duration"].is_number () ? t["duration"].get<double> () : 0;
      it.aspect = aspect (it.id);
      items.push_back (it);
    }
  const Json &segments = report["segments"];
  for (size_t i = 0; i < segments.size (); i++)
    {
      const Json &s = segments[i];
      const std::string kind = s["kind"].is_string () ? s["kind"].get<std::string> () : "";
      // Stills are left to their PNG pictures. A unit that continues another is skipped because
      // its sectors are counted with the item that began it.
      if (s["continues"].get<bool> () || (kind != "motion" && kind != "audio"))
        continue;
      Item it;
      it.id = s["id"].get<std::string> ();
      const unsigned first = s["number"].get<unsigned> () - 1;
      it.lsn = vcdinfo_get_seg_lsn (obj, first);
      // Adds up the first unit and those that directly follow and continue it. If segment 3 is
      // continued by 4 and 5, the item gets the sectors of all three and the outer loop then
      // passes over 4 and 5. SectorReader reads them as one run from the first unit's sector.
      for (size_t j = i; j < segments.size () && (j == i || segments[j]["continues"].get<bool> ());
           j++)
        it.sectors += vcdinfo_get_seg_sector_count (obj,
                                                    segments[j]["number"].get<unsigned> () - 1);
      it.seconds = s["duration"].is_number () ? s["duration"].get<double> () : 0;
      it.aspect = aspect (it.id);
      items.push_back (it);
    }
  return items;
}

/* Runs `work' on every item, on as many threads as the machine has (each
   with its own reading of the disc), showing progress in sectors. */
void each_item (vcdinfo_obj_t *obj, const std::string &source, std::vector<Item> &items,
                const char *label,
                const std::function<void (CdIo_t *, Item &, std::atomic<uint64_t> &)> &work)
{
  uint64_t total = 0;
  for (const Item &it : items)
    total += it.sectors;
  if (items.empty ())
    return;
  fe::Progress progress (label, total, 2352, fe::progress_style (false));
  std::atomic<uint64_t> done (0);
  std::atomic<size_t> next (0);
  // hardware_concurrency() may return 0 when it cannot tell, so at least one thread is kept. With
  // 8 processors and 3 items this gives 4, and the next line lowers it to 3.
  unsigned threads = std::max (1u, std::min (MAX_WORKERS, std::thread::hardware_concurrency ()));
  threads = unsigned (std::min<size_t> (threads, items.size ()));
  /* one source a thread: a libcdio source reads for one caller at a time */
  std::vector<CdIo_t *> sources;
  // Starts at 1 because the first worker uses the source that `obj' has open already. A source
  // that fails to open only means one thread fewer, and without a source name there is a single
  // worker.
  for (unsigned t = 1; t < threads && !source.empty (); t++)
    if (CdIo_t *c = cdio_open (source.c_str (), DRIVER_UNKNOWN))
      sources.push_back (c);
  sources.insert (sources.begin (), vcdinfo_get_source (obj));
  auto run = [&] (CdIo_t *cdio) {
    // The atomic next++ gives each index to one worker only, so no item is handled twice, and a
    // thread that finishes a short item goes on with the next one.
    for (size_t i; (i = next++) < items.size ();)
      work (cdio, items[i], done);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < sources.size (); t++)
    pool.emplace_back (run, sources[t]);
  std::atomic<bool> finished (false);
  // The first worker gets a thread of its own too, which leaves the calling thread free to redraw
  // the progress ten times a second.
  std::thread main_work ([&] {
    run (sources[0]);
    finished = true;
  });
  while (!finished)
    {
      progress.update (done);
      std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
  // `finished' only says that the first worker found no more items; others may still be busy with
  // theirs. All have to be joined before the items are read and the sources closed.
  main_work.join ();
  for (std::thread &t : pool)
    t.join ();
  progress.update (done);
  progress.finish ();
  // Starts at 1: sources[0] belongs to `obj' and stays open, and pause_times reads from it
  // afterwards.
  for (size_t t = 1; t < sources.size (); t++)
    cdio_destroy (sources[t]);
}

/* The auto-pause points of an item in seconds from its first picture, as
   entry points are timed in the report. */
Json pause_times (vcdinfo_obj_t *obj, const Item &it)
{
  Json times = Json::array ();
  if (it.triggers.empty ())
    return times;
  CdIo_t *cdio = vcdinfo_get_source (obj);
  // Uses the source of `obj', which the first worker also reads, so this may run only after
  // each_item has returned.
  const double origin = vcd_report_first_pts (cdio, it.lsn, it.sectors);
  for (unsigned s : it.triggers)
    {
      const double pts = vcd_report_first_pts (cdio, it.lsn + lsn_t (s), it.sectors - s);
      // A negative timestamp means that none was found, and that point is dropped. With an origin
      // of 0.5 and a point at 12.5 the page gets 12.0; a point timed before the origin becomes 0.
      if (pts >= 0 && origin >= 0)
        times.push_back (std::max (0.0, pts - origin));
    }
  return times;
}

std::string script_json (const Json &data)
{
  /* valid JSON that cannot end the <script> element it stands in */
  std::string s = data.dump (-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve (s.size ());
  for (size_t i = 0; i < s.size (); i++)
    {
      if (s[i] == '<')
        out += "\\u003c";
      else
        out += s[i];
    }
  return out;
}

bool write_file (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "wb");
  if (!f)
    return false;
  const bool written = fwrite (text.data (), 1, text.size (), f) == text.size ();
  // fclose comes first so that the file is closed after a short write as well. Its result counts
  // because buffered text may fail to reach the disk only then. An empty path, as Output::stage
  // gives on failure, already fails at fopen.
  return fclose (f) == 0 && written;
}

std::string html_text (const std::string &raw)
{
  std::string out;
  // Unsigned, so that the bytes of UTF-8 sequences, 0x80 and up, are not taken for control
  // characters and pass through as they are.
  for (unsigned char c : raw)
    switch (c)
      {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c < 0x20 || c == 0x7F ? '?' : char (c);
      }
  return out;
}

} // namespace

std::string preview_page (const Json &data)
{
  const Json &report = data["report"];
  std::string album = report["disc"].is_object () && report["disc"]["album"].is_string ()
                        ? report["disc"]["album"].get<std::string> ()
                        : "";
  if (album.empty ())
    album = report["source"].is_string () ? report["source"].get<std::string> () : "";
  /* the album through JSON: bytes that are not UTF-8 are replaced */
  album = Json::parse (Json (album).dump (-1, ' ', false, Json::error_handler_t::replace))
            .get<std::string> ();
  const std::string mode = data["mode"].get<std::string> ();
  // The policy allows scripts, styles, pictures and video only from files beside the page. Inline
  // styles or handlers added here would be blocked; the JSON block is data and is not run.
  std::string h =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'\">\n"
    "<title>marlo preview: "
    + html_text (album)
    + "</title>\n<link rel=\"stylesheet\" href=\"preview.css\">\n</head>\n<body>\n"
    + "<h1>Preview: " + html_text (album) + "</h1>\n" + "<p>The disc as a player plays it"
    + (report["playback_control"].is_object () ? ", from its playback control"
                                               : ": no playback control, the tracks in order")
    + (mode == "video"    ? "."
       : mode == "stills" ? "; moving pictures shown as stills on a clock."
                          : "; items shown by name on a clock.")
    + " <a href=\"index.html\">The report</a>.</p>\n"
      "<main>\n<section id=\"player\">\n<div id=\"screen\">"
      "<video id=\"video\" preload=\"auto\" playsinline hidden></video>"
      "<img id=\"picture\" alt=\"\" hidden><div id=\"caption\"></div><div id=\"areas\"></div>"
      "</div>\n<div><span id=\"clock\"></span><div id=\"status\"></div>"
      "<span id=\"sound\" hidden>muted: click the picture for sound</span></div>\n"
      "<div id=\"remote\">";
  for (const char *d : { "1", "2", "3", "4", "5", "6", "7", "8", "9", "0" })
    h += std::string ("<button data-key=\"") + d + "\">" + d + "</button>";
  h += "<button data-key=\"previous\">&#x23EE; previous</button>"
       "<button data-key=\"next\">next &#x23ED;</button>"
       "<button data-key=\"enter\">enter</button>"
       "<button data-key=\"return\">&#x21A9; return</button>"
       "<button data-key=\"default\">default</button>"
       "<button data-key=\"play\" class=\"wide\">&#x23EF; play/pause</button>"
       "<button id=\"restart\" class=\"wide\">start again</button>"
       "</div>\n<p id=\"keys\">Keyboard: digits, Enter, &larr; previous, &rarr; next, "
       "Backspace return, d default, space play/pause. A click on a selection area "
       "chooses it.</p>\n</section>\n"
       "<section id=\"log\"><h2>What the player did</h2><ol id=\"trace\"></ol></section>\n"
       "</main>\n<script type=\"application/json\" id=\"disc\">"
       + script_json (data)
       + "</script>\n<script src=\"player.js\"></script>\n<script src=\"preview.js\"></script>\n"
         "</body></html>\n";
  return h;
}

bool write_preview (vcdinfo_obj_t *obj, const Json &report, const std::string &dir,
                    PreviewMode mode, const PreviewPictures &pictures,
                    const std::function<std::string (const std::string &)> &stage,
                    std::string *error)
{
  std::vector<Item> items = moving_items (obj, report, pictures);
  if (mode == PreviewMode::automatic)
    {
      unsigned long sectors = 0;
      for (const Item &it : items)
        sectors += it.sectors;
      // The limit is 20 * 60 * 75 = 90000 sectors over all items together: 90000 still gives
      // video, 90001 gives stills.
      mode = sectors <= PREVIEW_VIDEO_LIMIT ? PreviewMode::video : PreviewMode::stills;
    }
  const std::string source = report["source"].is_string () ? report["source"].get<std::string> ()
                                                           : "";
  // The workers share `stage', which need not be made for several threads, so it is called under
  // this lock.
  std::mutex staging;
  if (mode == PreviewMode::video)
    each_item (
      obj, source, items, "preview", [&] (CdIo_t *cdio, Item &it, std::atomic<uint64_t> &done) {
        SectorReader reader (cdio, it, done);
        vcd_av_preview_input_t in {};
        in.read = SectorReader::read;
        in.read_data = &reader;
        in.seconds = it.seconds;
        in.display_aspect = it.aspect;
        /* under a name of its own first: staged only once made */
        const std::string made = dir + "/." + it.id + ".webm.made" + std::to_string (getpid ());
        it.result = vcd_av_write_preview (&in, made.c_str (), nullptr, nullptr);
        if (it.result != VCD_AV_OK)
          return;
        // `stage' is asked for a name only once the WebM exists. Output::stage creates an empty
        // temporary that its commit would put in place, so asking earlier would leave an empty
        // WebM for an item that failed.
        std::lock_guard<std::mutex> lock (staging);
        // If `stage' gives "", the rename fails as well and the item ends as a write error.
        if (rename (made.c_str (), stage (it.id + ".webm").c_str ()) != 0)
          {
            unlink (made.c_str ());
            it.result = VCD_AV_EWRITE;
          }
        it.converted = it.result == VCD_AV_OK;
      });
  else
    each_item (obj, source, items, "auto-pauses",
               [] (CdIo_t *cdio, Item &it, std::atomic<uint64_t> &done) {
                 // Without video the sectors are still read once, since the auto-pause bits are
                 // found nowhere else.
                 SectorReader (cdio, it, done).scan ();
               });

  Json media = Json::object ();
  for (const auto &p : pictures.files)
    media[p.first]["picture"] = p.second;
  Json pauses = Json::object ();
  for (const Item &it : items)
    {
      // A write error ends the whole preview, while other conversion errors cost only that item
      // its video. What was staged so far is left to the owner of `stage'.
      if (it.result == VCD_AV_EWRITE)
        {
          *error = "cannot write " + it.id + ".webm";
          return false;
        }
      if (mode == PreviewMode::video && !it.converted)
        fprintf (stderr, "%s: warning: %s: no moving preview (%s): shown as a still\n",
                 fe::program_name (), it.id.c_str (), vcd_av_strerror (it.result));
      if (it.converted)
        media[it.id]["video"] = it.id + ".webm";
      // Done in both modes; an item without triggers costs no reading and gets no entry in
      // "pauses".
      Json times = pause_times (obj, it);
      if (!times.empty ())
        pauses[it.id] = std::move (times);
    }
  Json data;
  data["report"] = report;
  data["media"] = std::move (media);
  data["pauses"] = std::move (pauses);
  data["mode"] = mode == PreviewMode::video    ? "video"
                 : mode == PreviewMode::stills ? "stills"
                                               : "none";
  const struct {
    const char *name;
    const char *text;
  } files[] = { { "player.js", PREVIEW_PLAYER_JS },
                { "preview.js", PREVIEW_PAGE_JS },
                { "preview.css", PREVIEW_CSS } };
  // These names must match the links in preview_page, which loads player.js before preview.js.
  for (const auto &f : files)
    if (!write_file (stage (f.name), f.text))
      {
        *error = std::string ("cannot write ") + f.name;
        return false;
      }
  if (!write_file (stage ("preview.html"), preview_page (data)))
    {
      *error = "cannot write preview.html";
      return false;
    }
  return true;
}

} // namespace marlo
