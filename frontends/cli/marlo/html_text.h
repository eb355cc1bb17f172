/* The HTML report's texts: what comes from the disc escaped, and the
   report's values as people read them. */
#ifndef STRAND_MARLO_HTML_TEXT_H
#define STRAND_MARLO_HTML_TEXT_H

#include <string>

#include "marlo.h"

namespace marlo {
namespace page {

/* Texts from the disc as valid UTF-8, with HTML's special characters and
   control characters escaped. */
std::string esc (const std::string &raw);
std::string seconds_text (double s);
/* Values for people, as in the text listing. */
std::string value_text (const std::string &key, const Json &v);
std::string label (const std::string &key);
bool ends_with (const std::string &s, const std::string &tail);
/* Facts as in the text listing: waits in seconds or "forever", kinds in
   words, the "_forever" flags folded into their values. */
std::string facts_table (const Json &v);
std::string video_text (const Json &v);
std::string audio_text (const Json &list);

} // namespace page
} // namespace marlo

#endif
