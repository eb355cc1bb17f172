/* The HTML report's texts; see html_text.h. */
#include "html_text.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace marlo {
namespace page {

/* Texts from the disc as valid UTF-8, with HTML's special characters and
   control characters escaped. */
std::string esc (const std::string &raw)
{
  // dump() replaces bytes that are not UTF-8, where its default would throw, and parse() turns the
  // JSON string back into plain text.
  const std::string s = Json::parse (
                          Json (raw).dump (-1, ' ', false, Json::error_handler_t::replace))
                          .get<std::string> ();
  std::string out;
  for (unsigned char c : s)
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
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters, line breaks and tabs included, become "?". Bytes from 0x80 up belong
        // to UTF-8 sequences and are kept.
        out += c < 0x20 || c == 0x7F ? '?' : char (c);
      }
  return out;
}

std::string seconds_text (double s)
{
  const long whole = long (s);
  char buf[64];
  // For 125.5, whole is 125, the minutes are 125 / 60 = 2 and the seconds 125.5 - 120 = 5.5,
  // giving "2:05.50".
  snprintf (buf, sizeof buf, "%ld:%05.2f", whole / 60, s - double (whole - whole % 60));
  return buf;
}

/* Values for people, as in the text listing. */
std::string value_text (const std::string &key, const Json &v)
{
  // The result is HTML with its texts escaped already, so callers must not pass it through esc
  // again.
  if (v.is_null ())
    return "&ndash;";
  if (v.is_boolean ())
    return v.get<bool> () ? "yes" : "no";
  // Has to stand before the general number case, which would take these values too.
  if (v.is_number_float () && (key == "duration" || key == "time" || key == "playing_time"))
    return seconds_text (v.get<double> ());
  if (v.is_number ())
    return esc (v.dump ());
  if (v.is_string ())
    {
      const std::string s = v.get<std::string> ();
      const std::string name = people_name (s);
      // A string that people_name changes is an item's id: the link goes to the id and shows the
      // name.
      if (name != s)
        return "<a href=\"#" + esc (s) + "\">" + esc (name) + "</a>";
      return esc (s);
    }
  if (v.is_array ())
    {
      std::string s;
      // Elements are formatted under the array's own key, so a list under "time" shows each float
      // as minutes and seconds.
      for (const Json &i : v)
        s += (s.empty () ? "" : ", ") + value_text (key, i);
      return s.empty () ? "none" : s;
    }
  std::string s;
  for (auto &m : v.items ())
    s += (s.empty () ? "" : ", ") + esc (m.key ()) + " " + value_text (m.key (), m.value ());
  return s;
}

std::string label (const std::string &key)
{
  std::string s = key;
  for (char &c : s)
    if (c == '_')
      c = ' ';
  return esc (s);
}

bool ends_with (const std::string &s, const std::string &tail)
{
  // The size is compared first, as the subtraction would wrap around for a string shorter than the
  // tail.
  return s.size () >= tail.size () && s.compare (s.size () - tail.size (), tail.size (), tail) == 0;
}

/* Facts as in the text listing: waits in seconds or "forever", kinds in
   words, the "_forever" flags folded into their values. */
std::string facts_table (const Json &v)
{
  std::string h = "<table class=\"facts\">\n";
  for (auto &m : v.items ())
    {
      const std::string &key = m.key ();
      if (ends_with (key, "_forever"))
        continue;
      std::string text = value_text (key, m.value ());
      // The flag wins over the value: with "wait_forever" true, "wait" shows "forever" whatever it
      // holds. contains() comes first because [] on a const object needs the key to exist.
      if (v.contains (key + "_forever") && v[key + "_forever"].get<bool> ())
        text = key == "loop_count" ? "endless" : "forever";
      else if (key == "kind" && m.value ().is_string ())
        text = label (m.value ().get<std::string> ());
      else if ((key == "interval" || key == "wait" || ends_with (key, "_wait"))
               && m.value ().is_number ())
        text += " s";
      h += "<tr><th>" + label (key) + "</th><td>" + text + "</td></tr>\n";
    }
  return h + "</table>\n";
}

std::string video_text (const Json &v)
{
  // Null, as for an item without video, ends here; an object must have a string "codec" and the
  // other keys read below, though "frame_rate" and "norm" may be null.
  if (!v.is_object ())
    return "no video";
  std::string s = esc (v["codec"].get<std::string> ()) + " " + v["width"].dump () + "&times;"
                  + v["height"].dump ();
  if (v["frame_rate"].is_number ())
    s += " " + v["frame_rate"].dump () + " fps";
  if (v["norm"].is_string ())
    s += " " + esc (v["norm"].get<std::string> ());
  return s;
}

std::string audio_text (const Json &list)
{
  std::string s;
  for (const Json &a : list)
    {
      s += s.empty () ? "" : "; ";
      s += "stream " + a["stream"].dump () + ": "
           + (a["codec"].is_string () ? esc (a["codec"].get<std::string> ()) : "?");
      if (a["sample_rate"].is_number ())
        s += " " + a["sample_rate"].dump () + " Hz";
      if (a["bit_rate"].is_number ())
        s += " " + std::to_string (a["bit_rate"].get<long long> () / 1000) + " kbit/s";
      if (a["mode"].is_string ())
        s += " " + esc (a["mode"].get<std::string> ());
    }
  return s.empty () ? "no audio" : s;
}

} // namespace page
} // namespace marlo
