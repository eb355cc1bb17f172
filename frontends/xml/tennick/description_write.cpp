/* Descriptions written: the XML of a Description (libxml2's writer); see
   description.h. */
#include "description.h"

#include <libxml/xmlwriter.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <strand/disc_types.h>
#include <strand/params.h>
#include <strand/pbc.h>

namespace tennick {

/* ---- Writing ------------------------------------------------------------ */

namespace {

// Frees the writer alone; the buffer it writes to has an owner of its own in Writer.
struct WriterFree {
  void operator() (xmlTextWriter *w) const { xmlFreeTextWriter (w); }
};
struct BufferFree {
  void operator() (xmlBuffer *b) const { xmlBufferFree (b); }
};

/* XML 1.0 holds only well-formed UTF-8 without control characters; a text
   from a disc may hold anything.  Such bytes become '?'. */
std::string xml_text (const std::string &value)
{
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *> (value.data ());
  size_t n = value.size ();
  for (size_t i = 0; i < n;)
    {
      unsigned c = p[i];
      // The lead byte gives the length: 0x41 makes 1, 0xC3 makes 2 (0xC3 >> 5 is 6), 0xE2 makes 3,
      // 0xF0 makes 4. A byte that cannot start a character, such as 0x80, makes 0 and is replaced.
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      // The sequence must end within the text, which also keeps the loop below from reading past
      // it. Of the control characters below 0x20 only tab, newline and carriage return pass.
      bool ok = len > 0 && i + len <= n
                && (len > 1 || c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
      for (size_t k = 1; ok && k < len; k++)
        ok = (p[i + k] & 0xC0) == 0x80;
      if (ok)
        out.append (value, i, len);
      else
        out += '?';
      // After a bad byte only that byte is skipped, so what follows gets its own chance: 0xC3 0x41
      // becomes "?A", not "?".
      i += ok ? len : 1;
    }
  return out;
}

// Builds the document in memory through libxml2's text writer. Each open needs its close, and an
// element's attributes must be written before its first child or comment, since either ends the
// start tag. finish comes last and only once.
class Writer {
public:
  // Relies on the order of the members: buffer_ is declared first, so it exists when the writer is
  // made on it and outlives the writer on destruction.
  Writer () : buffer_ (xmlBufferCreate ()), writer_ (xmlNewTextWriterMemory (buffer_.get (), 0))
  {
    xmlTextWriterSetIndent (writer_.get (), 1);
    xmlTextWriterSetIndentString (writer_.get (), reinterpret_cast<const xmlChar *> ("  "));
    xmlTextWriterStartDocument (writer_.get (), nullptr, "UTF-8", nullptr);
  }

  void open (const char *name) { xmlTextWriterStartElement (writer_.get (), x (name)); }
  void close () { xmlTextWriterEndElement (writer_.get ()); }
  void attr (const char *name, const std::string &value)
  {
    xmlTextWriterWriteAttribute (writer_.get (), x (name), x (xml_text (value).c_str ()));
  }
  // Without a value no attribute is written. Callers wrap literals in std::string, because a plain
  // char pointer converts equally well to either overload and the call would be ambiguous.
  void attr (const char *name, const std::optional<std::string> &value)
  {
    if (value)
      attr (name, *value);
  }
  void comment (const std::string &text)
  {
    xmlTextWriterWriteComment (writer_.get (), x (text.c_str ()));
  }
  /* A note as a comment: "--" cannot stand in one. */
  void note (std::string text)
  {
    if (text.empty ())
      return;
    // Searches from the start again after each change, since a replacement can leave a new pair:
    // "---" becomes "- --", then "- - -".
    for (size_t at; (at = text.find ("--")) != std::string::npos;)
      text.replace (at, 2, "- -");
    // The space at the end keeps a last hyphen apart from the comment's closing mark.
    comment (" " + text + (text.back () == '-' ? "  " : " "));
  }

  std::string finish ()
  {
    // Ends the document, closing elements still open. The writer is then freed before the buffer
    // is read, so that nothing is left in its output; after this the object can write no more.
    xmlTextWriterEndDocument (writer_.get ());
    writer_.reset ();
    return std::string (reinterpret_cast<const char *> (xmlBufferContent (buffer_.get ())),
                        static_cast<size_t> (xmlBufferLength (buffer_.get ())));
  }

private:
  static const xmlChar *x (const char *s) { return reinterpret_cast<const xmlChar *> (s); }
  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, WriterFree> writer_;
};

// Any negative wait is written as "forever", the word that wait_attr reads back.
std::string wait_text (int wait) { return wait < 0 ? "forever" : std::to_string (wait); }

// Converts in UTC, as the "Z" at the end says, whatever the local time zone.
std::string time_text (int64_t t)
{
  time_t tt = static_cast<time_t> (t);
  struct tm tm;
  gmtime_r (&tt, &tm);
  char buf[32];
  strftime (buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void write_area (Writer &w, const char *name, const std::optional<Area> &area)
{
  if (!area)
    return;
  w.open (name);
  w.attr ("x1", std::to_string (area->x1));
  w.attr ("y1", std::to_string (area->y1));
  w.attr ("x2", std::to_string (area->x2));
  w.attr ("y2", std::to_string (area->y2));
  w.close ();
}

// Follows the table's order, not that of desc.parameters, and leaves out values equal to the disc
// type's default. The element is opened only at the first attribute to be written, so with
// defaults alone it does not appear at all.
void write_parameters (Writer &w, const Description &desc, const char *element)
{
  bool opened = false;
  for (const ParamSpec &row : parameter_table ())
    {
      if (strcmp (row.element, element))
        continue;
      for (const Parameter &p : desc.parameters)
        {
          if (p.key != row.key || p.value == parameter_default (desc.type, p.key))
            continue;
          if (!opened)
            w.open (element);
          opened = true;
          w.attr (row.attribute, p.value);
        }
    }
  if (opened)
    w.close ();
}

void write_pauses (Writer &w, const std::vector<Pause> &pauses)
{
  for (const Pause &p : pauses)
    {
      w.open ("pause");
      w.attr ("at", format_seconds (p.time));
      w.close ();
    }
}

void write_links (Writer &w, const List &l)
{
  w.attr ("previous", l.previous);
  w.attr ("next", l.next);
  w.attr ("return", l.return_);
}

// Writes only what differs from the reader's fallbacks: a wait of 0, base 1, loops 1 and a
// timeout-wait of forever are left out. These tests and the fallbacks in description_tree.cpp must
// stay in step.
void write_list (Writer &w, const List &l)
{
  switch (l.kind)
    {
    case ListKind::play:
      w.open ("play-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      write_links (w, l);
      if (l.playing_time != 0)
        w.attr ("playing-time", format_seconds (l.playing_time));
      if (l.wait != 0)
        w.attr ("wait", wait_text (l.wait));
      if (l.auto_pause_wait != 0)
        w.attr ("auto-pause-wait", wait_text (l.auto_pause_wait));
      // An item without an id still gets a play element, without attributes, so the positions of
      // the others survive reading back.
      for (const auto &item : l.items)
        {
          w.open ("play");
          w.attr ("item", item);
          w.close ();
        }
      w.close ();
      break;
    case ListKind::selection:
      w.open ("selection-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      // The normal mode is what the reader assumes, so it is not written.
      for (const ModeName &m : MODE_NAMES)
        if (m.mode == l.mode && l.mode != VCD_SELECTION_NORMAL)
          w.attr ("mode", std::string (m.name));
      if (l.base != 1)
        w.attr ("base", std::to_string (l.base));
      write_links (w, l);
      w.attr ("default", l.default_);
      w.attr ("timeout", l.timeout);
      if (l.timeout_wait != WAIT_FOREVER)
        w.attr ("timeout-wait", wait_text (l.timeout_wait));
      if (l.loops != 1)
        w.attr ("loops", std::to_string (l.loops));
      if (l.delayed_jump)
        w.attr ("delayed-jump", std::string ("true"));
      w.attr ("item", l.item);
      // The areas are child elements and so have to follow the last attribute of the list.
      write_area (w, "previous-area", l.previous_area);
      write_area (w, "next-area", l.next_area);
      write_area (w, "return-area", l.return_area);
      write_area (w, "default-area", l.default_area);
      for (const Select &s : l.selections)
        {
          w.open ("select");
          w.attr ("target", s.target);
          write_area (w, "area", s.area);
          w.close ();
        }
      w.close ();
      break;
    case ListKind::end:
      w.open ("end-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      if (l.next_volume)
        w.attr ("next-volume", std::to_string (l.next_volume));
      w.attr ("change-picture", l.change_picture);
      w.close ();
      break;
    }
}

} // namespace

// Writes top down in a fixed order, whatever order a description was read in. Optional sections
// appear only when they hold something. Text values go through xml_text inside attr, so callers
// pass them as they are.
std::string write_description (const Description &desc)
{
  Writer w;
  w.open ("videocd");
  w.attr ("type", std::string (type_name (desc.type)));
  // The fixed creation time is left out just like an unset one. This has to stay ahead of the
  // damage notes, which would end the root's start tag.
  if (desc.created && *desc.created != FIXED_CREATION_TIME)
    w.attr ("created", time_text (*desc.created));
  for (const std::string &d : desc.damage)
    w.note (d);
  write_parameters (w, desc, "volume");
  write_parameters (w, desc, "album");
  write_parameters (w, desc, "options");

  if (!desc.directories.empty () || !desc.files.empty ())
    {
      w.open ("filesystem");
      for (const Directory &d : desc.directories)
        {
          // Each note goes before the element it is about, not inside it; an empty note writes
          // nothing.
          w.note (d.note);
          w.open ("directory");
          w.attr ("path", d.path);
          w.close ();
        }
      for (const File &f : desc.files)
        {
          w.note (f.note);
          w.open ("file");
          w.attr ("path", f.path);
          w.attr ("src", f.src);
          if (f.raw)
            w.attr ("format", std::string ("raw"));
          w.close ();
        }
      w.close ();
    }

  if (!desc.segments.empty ())
    {
      w.open ("segments");
      for (const Segment &s : desc.segments)
        {
          w.note (s.note);
          w.open ("segment");
          w.attr ("id", s.id);
          w.attr ("src", s.src);
          write_pauses (w, s.pauses);
          w.close ();
        }
      w.close ();
    }

  // Written even when there are no sequences, unlike the filesystem, segments, menu and pbc
  // elements.
  w.open ("sequences");
  for (const Sequence &s : desc.sequences)
    {
      w.note (s.note);
      w.open ("sequence");
      w.attr ("id", s.id);
      w.attr ("entry", s.entry_id);
      w.attr ("src", s.src);
      // Entries come before pauses, though the reader takes them mixed; each group keeps its own
      // order.
      for (const Entry &e : s.entries)
        {
          w.open ("entry");
          w.attr ("id", e.id);
          w.attr ("at", format_seconds (e.time));
          w.close ();
        }
      write_pauses (w, s.pauses);
      w.close ();
    }
  w.close ();

  if (desc.menu)
    {
      const Menu &m = *desc.menu;
      w.open ("menu");
      if (m.entries)
        w.attr ("items", std::string ("entries"));
      if (!m.font.empty ())
        w.attr ("font", m.font);
      if (m.thumbnails)
        w.attr ("thumbnails", std::string ("true"));
      if (!m.background.empty ())
        w.attr ("background", m.background);
      // Only a finite timeout gets here, so the number is written without wait_text.
      if (m.timeout != WAIT_FOREVER)
        w.attr ("timeout", std::to_string (m.timeout));
      for (const MenuTitle &t : m.titles)
        {
          w.open ("title");
          w.attr ("item", t.item);
          w.attr ("text", t.text);
          w.close ();
        }
      w.close ();
    }

  if (!desc.lists.empty ())
    {
      w.open ("pbc");
      for (const List &l : desc.lists)
        write_list (w, l);
      w.close ();
    }
  w.close ();
  return w.finish ();
}

} // namespace tennick
