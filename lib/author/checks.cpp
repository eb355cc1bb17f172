/* The table of stream checks; see checks.h. */
#define VCD_MODULE "vcd"

#include "checks.h"

#include <cstdio>
#include <cstring>

#include "vcd_obj.h"

namespace {

struct Facts {
  vcd_type_t type;
  const vcd_mpeg_stream_info *info;
  int stream; /* audio stream of a per_audio row */
};

/* Whether the check fails; `value' gets the measured value it shows. */
using Predicate = bool (*) (const Facts &f, int *value);

bool has (const Facts &f, unsigned capability) { return _vcd_type_has_cap_p (f.type, capability); }

// Only for per_audio rows, where stream is 0 to 2. Other rows are evaluated with stream -1, which
// would index before the array.
const vcd_mpeg_audio_header &audio (const Facts &f) { return f.info->ahdr[f.stream]; }

struct Row {
  vcd_check_t check;
  Predicate failed; /* NULL: reported by the code that knows the fact */
};

/* In evaluation order: the library logs in this order. */
const Row ROWS[] = {
  { { VCD_CHECK_NOT_PROGRAM_STREAM, VCD_CHECK_UNSUITABLE, "not-program-stream",
      "not an MPEG program stream (no MPEG packs in it)", false, false },
    [] (const Facts &f, int *) { return f.info->packets == 0; } },
  { { VCD_CHECK_SHORT_STREAM, VCD_CHECK_ADVICE, "short-stream",
      "mpeg stream shorter than 75 sectors", false, true },
    [] (const Facts &f, int *value) {
      *value = (int) f.info->packets;
      // 74 packets fail and 75 pass. The value is set in either case, but evaluate uses it only on
      // failure.
      return f.info->packets < 75;
    } },
  { { VCD_CHECK_VCD1_NORM, VCD_CHECK_ADVICE, "vcd1-norm",
      "VCD 1.x should contain only NTSC/FILM video (may work with PAL nevertheless)", false, true },
    [] (const Facts &f, int *) {
      // Only video stream 0 is judged, and only for disc types without the PAL capability.
      const vcd_mpeg_norm norm = vcd_mpeg_get_norm (&f.info->shdr[0]);
      return !has (f, _CAP_PAL_BITS) && norm != VCD_MPEG_NORM_NTSC_SIF
             && norm != VCD_MPEG_NORM_FILM_SIF;
    } },
  { { VCD_CHECK_MPEG1_NOT_ALLOWED, VCD_CHECK_UNSUITABLE, "mpeg1-not-allowed",
      "this VCD type should not contain MPEG1 streams", false, true },
    [] (const Facts &f, int *) { return !has (f, _CAP_MPEG1) && f.info->version == 1; } },
  { { VCD_CHECK_MPEG2_NOT_ALLOWED, VCD_CHECK_UNSUITABLE, "mpeg2-not-allowed",
      "this VCD type should not contain MPEG2 streams", false, true },
    [] (const Facts &f, int *) { return !has (f, _CAP_MPEG2) && f.info->version == 2; } },
  { { VCD_CHECK_NO_MOTION_VIDEO, VCD_CHECK_UNSUITABLE, "no-motion-video",
      "sequence items should contain a motion video stream!", false, true },
    [] (const Facts &f, int *) {
      // Fails when stream 0 is missing, and also when stream 1 or 2 is present, even beside a
      // valid stream 0.
      return !f.info->shdr[0].seen || f.info->shdr[1].seen || f.info->shdr[2].seen;
    } },
  { { VCD_CHECK_AUDIO_STREAM_COUNT, VCD_CHECK_UNSUITABLE, "audio-stream-count",
      "audio stream #%d not supported by this VCD type", true, true },
    [] (const Facts &f, int *) { return f.stream > 0 && !has (f, _CAP_MPEG2); } },
  { { VCD_CHECK_AUDIO_SAMPLE_RATE, VCD_CHECK_ADVICE, "audio-sample-rate",
      "audio stream #%d has sampling frequency %d Hz (should be 44100 Hz)", true, true },
    [] (const Facts &f, int *value) {
      *value = (int) audio (f).sample_rate;
      return audio (f).sample_rate != 44100;
    } },
  { { VCD_CHECK_AUDIO_LAYER, VCD_CHECK_ADVICE, "audio-layer", "audio stream #%d is not layer II",
      true, true },
    [] (const Facts &f, int *value) {
      *value = (int) audio (f).layer;
      return audio (f).layer != 2;
    } },
  { { VCD_CHECK_AUDIO_BITRATE, VCD_CHECK_ADVICE, "audio-bitrate",
      "audio stream #%d has bitrate %d kbps (should be 224 kbps for this vcd type)", true, true },
    [] (const Facts &f, int *value) {
      *value = (int) (audio (f).bitrate / 1024);
      // Kilobits count 1024 here: 224 kbps is 229376 bit/s, and the value shown is divided by the
      // same 1024. Types without the MPEG-1 capability pass at any bitrate.
      return has (f, _CAP_MPEG1) && audio (f).bitrate != 224 * 1024;
    } },
  { { VCD_CHECK_NO_AUDIO, VCD_CHECK_UNSUITABLE, "no-audio",
      "this VCD type requires an audio stream to be present", false, true },
    [] (const Facts &f, int *) { return !f.info->ahdr[0].seen && !has (f, _CAP_MPEG2); } },
};

constexpr size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

/* The table as the header shows it: rows without their predicates. */
struct Table {
  // Filled in the order of ROWS, so one index names the same check in both arrays; evaluate relies
  // on this.
  vcd_check_t rows[ROW_COUNT];
  Table ()
  {
    for (size_t i = 0; i < ROW_COUNT; i++)
      rows[i] = ROWS[i].check;
  }
};

const Table &table ()
{
  // Built on the first call and kept until the program ends, so the row pointers handed out in
  // results and by the lookup functions stay valid.
  static const Table t;
  return t;
}

/* Evaluates ROWS[i] with the facts, adding a result when it fails. */
void evaluate (size_t i, const Facts &f, vcd_check_result_t *results, unsigned max, unsigned *count)
{
  // Stays 0 for predicates that measure nothing, and the result then carries that 0.
  int value = 0;
  if (!ROWS[i].failed || !ROWS[i].failed (f, &value))
    return;
  // A failure beyond max is still counted though not stored: five failures with max 2 write two
  // results and return 5.
  if (*count < max)
    {
      vcd_check_result_t &r = results[*count];
      r.check = &table ().rows[i];
      r.stream = ROWS[i].check.per_audio ? f.stream : -1;
      r.value = value;
      // Both arguments are passed for every row. printf ignores surplus ones, so a message may use
      // neither, the stream alone, or the stream and then the value. A message with only the value
      // would print the stream number instead.
      snprintf (r.message, sizeof r.message, ROWS[i].check.message, f.stream, value);
    }
  (*count)++;
}

} // namespace

const vcd_check_t *vcd_check_table (size_t *count)
{
  if (count)
    *count = ROW_COUNT;
  return table ().rows;
}

const vcd_check_t *vcd_check_find (vcd_check_code_t code)
{
  // Searches by code because the table is in evaluation order: its first row has code 11.
  for (const vcd_check_t &row : table ().rows)
    if (row.code == code)
      return &row;
  return nullptr;
}

unsigned vcd_check_stream (vcd_type_t type, const vcd_mpeg_stream_info *info,
                           vcd_check_result_t *results, unsigned max)
{
  // A NULL results array is accepted when max is 0, which lets a caller just count the failures.
  if (!info || !_vcd_type_has_cap_p (type, _CAP_VALID) || (!results && max))
    return 0;
  unsigned count = 0;
  // No step in the loop header: the body advances by one row, or past a whole run of per-audio
  // rows.
  for (size_t i = 0; i < ROW_COUNT;)
    {
      if (!ROWS[i].check.per_audio)
        {
          evaluate (i, Facts { type, info, -1 }, results, max, &count);
          i++;
          continue;
        }
      /* a run of per-audio rows, stream by stream */
      size_t end = i;
      // Finds the end of the run. With the present table it starts at index 6 (audio-stream-count)
      // and stops at 10 (no-audio), covering four rows.
      while (end < ROW_COUNT && ROWS[end].check.per_audio)
        end++;
      // Streams are the outer loop, so all failures of stream 0 come before those of stream 1.
      // Streams not seen are skipped, so a stream without audio gets no per-audio results.
      for (int stream = 0; stream < 3; stream++)
        if (info->ahdr[stream].seen)
          for (size_t k = i; k < end; k++)
            evaluate (k, Facts { type, info, stream }, results, max, &count);
      i = end;
    }
  return count;
}

const vcd_check_result_t *vcd_check_first_unsuitable (const vcd_check_result_t *results,
                                                      unsigned count)
{
  // The count must not exceed the entries really filled. vcd_check_stream may return more than its
  // max, so a caller with a small array has to limit the number first.
  for (unsigned i = 0; results && i < count; i++)
    if (results[i].check && results[i].check->severity == VCD_CHECK_UNSUITABLE)
      return &results[i];
  return nullptr;
}

char *vcd_stream_video_text (const vcd_mpeg_stream_info *info, char *buf, size_t size)
{
  if (!buf || !size)
    return buf;
  if (!info || !info->shdr[0].seen)
    {
      snprintf (buf, size, "no video");
      return buf;
    }
  // Indexed by the norm's numeric value, so the order must follow vcd_mpeg_norm. Entry 0 is not
  // printed, as the test below wants a norm above 0.
  static const char *const norms[] = { nullptr,    "PAL SIF",    "NTSC SIF",
                                       "FILM SIF", "PAL 2/3 D1", "NTSC 2/3 D1" };
  const vcd_mpeg_video_header &v = info->shdr[0];
  const vcd_mpeg_norm norm = vcd_mpeg_get_norm (&v);
  const bool named = norm > 0 && norm < 6;
  // Without a known norm both the name and its space are empty, and the size follows "MPEG-1 "
  // directly.
  snprintf (buf, size, "MPEG-%d %s%s%ux%u %.2f fps", info->version, named ? norms[norm] : "",
            named ? " " : "", v.hsize, v.vsize, v.frame_rate);
  return buf;
}

char *vcd_stream_audio_text (const vcd_mpeg_stream_info *info, char *buf, size_t size)
{
  if (!buf || !size)
    return buf;
  static const char *const modes[] = { "", "stereo", "joint stereo", "dual channel", "mono" };
  static const char *const layers[] = { "?", "I", "II", "III" };
  // Length of the text so far, counted as if it had not been cut.
  size_t used = 0;
  buf[0] = '\0';
  for (int i = 0; info && i < 3; i++)
    {
      const vcd_mpeg_audio_header &a = info->ahdr[i];
      // Once the text is cut, used can pass size, and size - used would wrap around. For example,
      // a first text of 35 characters in a buffer of 20 sets used to 35, and the remaining streams
      // are skipped.
      if (!a.seen || used >= size)
        continue;
      // The separator depends on used, not on the stream number, so a lone stream 1 gets no
      // leading comma. Layers and modes outside the tables fall back to entry 0.
      int n = snprintf (buf + used, size - used, "%slayer %s %u kbit/s %.1f kHz %s",
                        used ? ", " : "", layers[a.layer < 4 ? a.layer : 0], a.bitrate / 1024,
                        a.sample_rate / 1000.0, modes[a.mode < 5 ? a.mode : 0]);
      used += n > 0 ? (size_t) n : 0;
    }
  if (!used)
    snprintf (buf, size, "no audio");
  return buf;
}
