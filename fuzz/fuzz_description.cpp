/* tennick's description parser on arbitrary text: reading, schema
   validation and every check must answer with a description or a problem
   ("NAME:LINE: text" or "NAME: text"), never more.  A description that is
   read back from its own writing must come back the same: written again,
   the text is identical. */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "description.h"
#include "fixtures/memory.h"

namespace {

void check_problem (const tennick::Problem &problem)
{
  if (problem.message.compare (0, 10, "fuzz.xml: ") != 0
      && problem.message.compare (0, 9, "fuzz.xml:") != 0)
    abort ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  install_quiet_log ();
  const std::string text (reinterpret_cast<const char *> (data), size);
  tennick::Description desc;
  tennick::Problem problem = tennick::parse_description_text (text, "fuzz.xml", &desc);
  if (problem)
    {
      check_problem (problem);
      return 0;
    }

  const std::string written = tennick::write_description (desc);
  tennick::Description again;
  problem = tennick::parse_description_text (written, "fuzz.xml", &again);
  if (problem || tennick::write_description (again) != written)
    abort ();
  return 0;
}
