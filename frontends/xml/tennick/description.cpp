/* Descriptions: reading (libxml2, validated against videocd.dtd, then
   checked for ids, links and ranges); description_write.cpp writes them. */
#include "description.h"
#include "description_tree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <strand/disc_types.h>
#include <strand/params.h>
#include <strand/pbc.h>

#include "frontend.h"
#include "vcd_limits.h"

namespace tennick {

namespace {

/* A description larger than this is no description (and would only make
   the parser work for nothing). */
constexpr size_t MAX_DESCRIPTION_BYTES = 16u << 20;
/* No element of the schema has half as many attributes. */
constexpr unsigned MAX_ATTRIBUTES = 32;

/* Where each parameter stands in a description; kind, range, default and
   the disc types it applies to are the library's (<strand/params.h>). */
const std::vector<ParamSpec> PARAMETERS = {
  { "volume", "label", VCD_PARAM_VOLUME_LABEL },
  { "volume", "publisher", VCD_PARAM_PUBLISHER_ID },
  { "volume", "preparer", VCD_PARAM_PREPARER_ID },
  { "volume", "application", VCD_PARAM_APPLICATION_ID },
  { "album", "id", VCD_PARAM_ALBUM_ID },
  { "album", "count", VCD_PARAM_VOLUME_COUNT },
  { "album", "number", VCD_PARAM_VOLUME_NUMBER },
  { "album", "restriction", VCD_PARAM_RESTRICTION },
  { "album", "next-volume-lid2", VCD_PARAM_NEXT_VOL_LID2 },
  { "album", "next-volume-sequence2", VCD_PARAM_NEXT_VOL_SEQ2 },
  { "options", "track-pregap", VCD_PARAM_TRACK_PREGAP },
  { "options", "track-front-margin", VCD_PARAM_TRACK_FRONT_MARGIN },
  { "options", "track-rear-margin", VCD_PARAM_TRACK_REAR_MARGIN },
  /* leadout-pause sets the leadout pregap: before it, so that an explicit
     pregap wins */
  { "options", "leadout-pause", VCD_PARAM_LEADOUT_PAUSE },
  { "options", "leadout-pregap", VCD_PARAM_LEADOUT_PREGAP },
  { "options", "relaxed-aps", VCD_PARAM_RELAXED_APS },
  { "options", "update-scan-offsets", VCD_PARAM_UPDATE_SCAN_OFFSETS },
  { "options", "svcd-vcd3-mpegav", VCD_PARAM_SVCD_VCD3_MPEGAV },
  { "options", "svcd-vcd3-entrysvd", VCD_PARAM_SVCD_VCD3_ENTRYSVD },
  { "options", "svcd-vcd3-tracksvd", VCD_PARAM_SVCD_VCD3_TRACKSVD },
};

/* ---- libxml2 plumbing ---------------------------------------------------- */

/* Keeps the first error libxml2 reports while it is installed. */
struct ErrorCapture {
  // Stays 0 when nothing was reported, which with_line turns into a message without a line number.
  int line = 0;
  std::string message;

  // A message already held marks the capture as taken, so later errors, often consequences of the
  // first, are ignored, as are warnings. Trailing white space is trimmed because the text is put
  // into a one-line message.
  static void handler (void *ctx, xmlErrorPtr error)
  {
    auto *self = static_cast<ErrorCapture *> (ctx);
    if (!error || error->level < XML_ERR_ERROR || !self->message.empty ())
      return;
    self->line = error->line;
    self->message = error->message ? error->message : "malformed XML";
    while (!self->message.empty () && isspace (static_cast<unsigned char> (self->message.back ())))
      self->message.pop_back ();
  }

  // The handler keeps a pointer to this object, so the object must stay where it is while
  // installed. The destructor clears the handler instead of restoring an earlier one, so captures
  // must not be nested; parse_description_text gives each its own scope.
  ErrorCapture () { xmlSetStructuredErrorFunc (this, handler); }
  ~ErrorCapture () { xmlSetStructuredErrorFunc (nullptr, nullptr); }
};

struct DocFree {
  void operator() (xmlDoc *d) const { xmlFreeDoc (d); }
};
struct DtdFree {
  void operator() (xmlDtd *d) const { xmlFreeDtd (d); }
};
struct ValidFree {
  void operator() (xmlValidCtxt *v) const { xmlFreeValidCtxt (v); }
};

// Parses the built-in schema text afresh on each call. xmlIOParseDTD takes over the input buffer
// and frees it, so it must not be freed here. The result is null when parsing fails, and the
// caller has to check it.
std::unique_ptr<xmlDtd, DtdFree> load_schema ()
{
  xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem (
    SCHEMA_TEXT, static_cast<int> (strlen (SCHEMA_TEXT)), XML_CHAR_ENCODING_UTF8);
  return std::unique_ptr<xmlDtd, DtdFree> (xmlIOParseDTD (nullptr, input, XML_CHAR_ENCODING_UTF8));
}

std::string with_line (const std::string &file, int line, const std::string &text)
{
  return line > 0 ? file + ":" + std::to_string (line) + ": " + text : file + ": " + text;
}

} // namespace

// Never returns null: a type the library has no name for gives "invalid".
const char *type_name (vcd_type_t type)
{
  const char *name = vcd_type_name (type);
  return name ? name : "invalid";
}

const std::vector<ParamSpec> &parameter_table () { return PARAMETERS; }

// Null when the key has no row. Otherwise the pointer leads into the constant table and must not
// be freed.
const ParamSpec *find_parameter (vcd_param_t key)
{
  for (const ParamSpec &row : PARAMETERS)
    if (row.key == key)
      return &row;
  return nullptr;
}

// Only number defaults depend on the disc type. A text parameter without a default and an unknown
// key both give "", and every flag gives "false".
std::string parameter_default (vcd_type_t type, vcd_param_t key)
{
  const vcd_param_info_t *info = vcd_param_info (key);
  if (!info)
    return "";
  switch (info->kind)
    {
    case VCD_PARAM_KIND_TEXT:
      return info->default_text ? info->default_text : "";
    case VCD_PARAM_KIND_NUMBER:
      return std::to_string (vcd_param_default_number (key, type));
    case VCD_PARAM_KIND_FLAG:
      break;
    }
  return "false";
}

std::string format_seconds (double seconds)
{
  char buf[40];
  // Tries more digits until the text reads back as the same value: 12.5 fails as "1e+01" and "12",
  // then succeeds as "12.5". Seventeen digits are enough for any IEEE double.
  for (int precision = 1; precision <= 17; precision++)
    {
      snprintf (buf, sizeof buf, "%.*g", precision, seconds);
      if (strtod (buf, nullptr) == seconds)
        break;
    }
  /* keep plain decimals: a reader expects 0.0001, not 1e-04 */
  if (strchr (buf, 'e'))
    snprintf (buf, sizeof buf, "%.17f", seconds);
  return buf;
}

// Checks run from cheap to costly: size, attributes per element, well-formedness, own DTD, schema,
// then the tree itself. The first problem ends the work. `out` is assigned only at the very end,
// so on any problem it keeps what it held.
Problem parse_description_text (const std::string &text, const std::string &name, Description *out)
{
  Description desc;
  desc.file = name;
  // This limit also keeps the length within int for the cast passed to xmlReadMemory. Exactly 16
  // MiB is still accepted.
  if (text.size () > MAX_DESCRIPTION_BYTES)
    return { name + ": too large for a description (more than "
             + std::to_string (MAX_DESCRIPTION_BYTES >> 20) + " MiB)" };
  // Done on the raw text, before libxml2 sees it; a result of 0 means that no element is over the
  // limit.
  if (int line = fe::crowded_tag_line (text, MAX_ATTRIBUTES))
    return { with_line (
      name, line, "more than " + std::to_string (MAX_ATTRIBUTES) + " attributes on one element") };

  std::unique_ptr<xmlDoc, DocFree> doc;
  {
    ErrorCapture capture;
    /* No network, no entity substitution, no external DTD: the schema is
       our own, applied below. */
    doc.reset (xmlReadMemory (text.data (), static_cast<int> (text.size ()), name.c_str (), nullptr,
                              XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR
                                | XML_PARSE_NOWARNING));
    if (!doc || !capture.message.empty ())
      return { with_line (
        name, std::max (capture.line, 1),
        "not well-formed XML: "
          + (capture.message.empty () ? std::string ("no document") : capture.message)) };
  }
  // A DOCTYPE line without declarations inside it passes, since only an internal subset with
  // children is refused.
  if (doc->intSubset && doc->intSubset->children)
    {
      size_t doctype = text.find ("<!DOCTYPE");
      int line = 1
                 + static_cast<int> (std::count (
                   text.begin (),
                   text.begin () + static_cast<long> (doctype == std::string::npos ? 0 : doctype),
                   '\n'));
      return { with_line (name, line, "a description must not declare its own DTD") };
    }

  {
    auto schema = load_schema ();
    // The schema is loaded before the capture is installed, so its own errors are not mistaken for
    // errors in the description.
    if (!schema)
      return { name + ": internal error: the schema does not load" };
    std::unique_ptr<xmlValidCtxt, ValidFree> valid (xmlNewValidCtxt ());
    ErrorCapture capture;
    if (!valid || !xmlValidateDtd (valid.get (), doc.get (), schema.get ()))
      return { with_line (
        name, capture.line,
        "does not validate: "
          + (capture.message.empty () ? std::string ("invalid") : capture.message)) };
  }

  try
    {
      // Fills the local `desc`, so a Refusal thrown halfway leaves nothing half-read in `out`. The
      // exception ends here and becomes an ordinary Problem with its line.
      read_tree (xmlDocGetRootElement (doc.get ()), &desc);
    }
  catch (const Refusal &r)
    {
      return { with_line (name, r.line, r.text) };
    }
  *out = std::move (desc);
  return {};
}

// The path doubles as the name in messages and as the `file` of the description. The size limit is
// applied while reading as well, and a read problem is passed on unchanged.
Problem parse_description (const std::string &path, Description *out)
{
  std::string text;
  std::string problem = fe::read_bounded_file (path, MAX_DESCRIPTION_BYTES, &text);
  if (!problem.empty ())
    return { problem };
  return parse_description_text (text, path, out);
}

} // namespace tennick
