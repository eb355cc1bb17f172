/* The report as text for people, as JSON and as a Graphviz graph. */
#include "disc_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frontend.h"

namespace marlo {

namespace {

using Row = std::vector<std::pair<std::string, std::string>>;

// Turns the Json report into text, indented JSON or a DOT graph. For text, `print_text` walks the
// sections: objects go to `print_block`, which flattens them into lines of key and value, and
// arrays to `print_table`, which aligns simple rows in columns and sends other rows back to
// `print_block` one by one. Both get their values through `cell`, which works with `summary` to
// bring a value onto one line. The graph is built as one string by `dot_lists`, called once for
// each set of lists.
std::string label (const std::string &key)
{
  std::string s = key;
  std::replace (s.begin (), s.end (), '_', ' ');
  return s;
}

bool ends_with (const std::string &s, const char *tail)
{
  const size_t n = strlen (tail);
  // The length is tested first, because the subtraction would wrap round for a text shorter than
  // the tail.
  return s.size () >= n && s.compare (s.size () - n, n, tail) == 0;
}

std::string printed (const char *fmt, double v)
{
  char buf[64];
  snprintf (buf, sizeof buf, fmt, v);
  return buf;
}

/* Playing times as minutes and seconds; waits and intervals in seconds. */
bool playing_time_key (const std::string &key)
{
  return key == "duration" || key == "time" || key == "playing_time";
}

bool seconds_key (const std::string &key)
{
  // "wait" is named by itself because the tail "_wait" does not match it.
  return key == "interval" || key == "wait" || ends_with (key, "_wait");
}

std::string minutes (double s)
{
  // Whole minutes are taken off and the fraction kept: 125.5 gives 125 / 60 = 2 and 125.5 - 120 =
  // 5.5, printed as 02:05.50. There are no hours: 3725 prints as 62:05.00.
  const long whole = long (s);
  char buf[64];
  snprintf (buf, sizeof buf, "%02ld:%05.2f", whole / 60, s - double (whole - whole % 60));
  return buf;
}

std::string number_text (const Json &v)
{
  // Integers bypass %g, which keeps six significant digits and would print 1234567 as 1.23457e+06.
  if (v.is_number_integer () || v.is_number_unsigned ())
    return v.dump ();
  return printed ("%g", v.get<double> ());
}

std::string summary (const Json &v);

/* One value in one line. */
std::string cell (const std::string &key, const Json &v)
{
  if (v.is_null ())
    return "-";
  if (v.is_boolean ())
    return v.get<bool> () ? "yes" : "no";
  if (v.is_number ())
    {
      // The key alone decides the unit: 75 is 01:15.00 under "duration", "75 s" under "wait" and
      // plain 75 elsewhere.
      if (playing_time_key (key))
        return minutes (v.get<double> ());
      if (seconds_key (key))
        return number_text (v) + " s";
      return number_text (v);
    }
  if (v.is_string ())
    {
      /* Texts from the disc never drive the terminal. */
      return fe::terminal_safe (people_name (v.get<std::string> ()));
    }
  if (v.is_array ())
    {
      if (v.empty ())
        return "none";
      std::string s;
      // Elements are printed under the array's own key, so they keep its unit. Objects are parted
      // by semicolons, since their own text may hold commas.
      for (const Json &i : v)
        s += (s.empty () ? "" : i.is_object () ? "; " : ", ") + cell (key, i);
      return s;
    }
  return summary (v);
}

/* Objects that read as one phrase: a video or audio format, an area. */
std::string summary (const Json &v)
{
  // The kind of object is told by its members. Reading a missing key of a const Json is not
  // allowed, so height, frame_rate and norm must be present, with null for unknown. The same holds
  // for the audio members below.
  if (v.contains ("width") && v.contains ("codec"))
    {
      std::string s = cell ("", v["codec"]) + " " + cell ("", v["width"]) + "x"
                      + cell ("", v["height"]);
      if (v["frame_rate"].is_number ())
        s += " " + number_text (v["frame_rate"]) + " fps";
      if (v["norm"].is_string ())
        s += " " + v["norm"].get<std::string> ();
      return s;
    }
  if (v.contains ("sample_rate"))
    {
      std::string s = "stream " + cell ("", v["stream"]) + ": " + cell ("", v["codec"]);
      if (v["sample_rate"].is_number ())
        s += " " + number_text (v["sample_rate"]) + " Hz";
      // Whole kilobits: 224000 prints as 224 kbit/s.
      if (v["bit_rate"].is_number ())
        s += " " + std::to_string (v["bit_rate"].get<long long> () / 1000) + " kbit/s";
      if (v["mode"].is_string ())
        s += " " + v["mode"].get<std::string> ();
      return s;
    }
  if (v.contains ("x1"))
    {
      char buf[64];
      snprintf (buf, sizeof buf, "[%3d,%3d] - [%3d,%3d]", v["x1"].get<int> (), v["y1"].get<int> (),
                v["x2"].get<int> (), v["y2"].get<int> ());
      return buf;
    }
  // Any other object becomes a list of its members; `cell` and `summary` call each other down
  // through nested values.
  std::string s;
  for (auto &m : v.items ())
    s += (s.empty () ? "" : ", ") + label (m.key ()) + " " + cell (m.key (), m.value ());
  return s;
}

bool summarised (const Json &v)
{
  return v.is_object ()
         && (v.contains ("x1") || v.contains ("sample_rate") || v.contains ("codec"));
}

bool one_line (const Json &v)
{
  // An array fits on one line when it holds only scalars and summarised objects. An empty one
  // passes too, as all_of is true of nothing, and `cell` prints it as "none".
  if (v.is_array ())
    return std::all_of (v.begin (), v.end (),
                        [] (const Json &i) { return !i.is_structured () || summarised (i); });
  return !v.is_object () || summarised (v);
}

/* The lines of an object: nested objects flattened into "outer inner"
   keys, a wait without limit as "forever", the "_forever" flags folded
   into their values. */
void flatten (const Json &v, const std::string &prefix, Row &row,
              std::vector<std::pair<std::string, const Json *>> &tables)
{
  for (auto &m : v.items ())
    {
      const std::string &key = m.key ();
      const Json &value = m.value ();
      // The id already serves as the heading in `print_table`, and a "_forever" flag is read
      // together with the value it belongs to.
      if (ends_with (key, "_forever") || key == "id" || key == "number")
        continue;
      /* A list's body reads as the list's own lines. */
      if (key == "play" || key == "selection")
        {
          // The same prefix is passed on, so neither "play" nor "selection" appears in the names.
          // A null body adds nothing.
          if (value.is_object ())
            flatten (value, prefix, row, tables);
          continue;
        }
      const std::string name = prefix.empty () ? label (key) : prefix + " " + label (key);
      if (key == "kind" && value.is_string ())
        row.emplace_back (name, label (value.get<std::string> ()));
      else if (v.contains (key + "_forever") && v[key + "_forever"].get<bool> ())
        row.emplace_back (name, key == "loop_count" ? "endless" : "forever");
      else if (one_line (value))
        row.emplace_back (name, cell (key, value));
      else if (value.is_object ())
        flatten (value, name, row, tables);
      else
        tables.emplace_back (name, &value);
    }
}

std::string kind_of (const Json &row)
{
  if (!row.is_object () || !row.contains ("id") || !row["id"].is_string ())
    return "";
  // The first word of the readable name: "track 1" gives "track". An empty result tells
  // print_table to treat id and number as ordinary columns.
  std::string s = people_name (row["id"].get<std::string> ());
  const size_t space = s.find (' ');
  return space == std::string::npos ? "" : s.substr (0, space);
}

void print_table (FILE *out, const Json &rows, int indent);

void print_block (FILE *out, const Json &v, int indent)
{
  Row row;
  std::vector<std::pair<std::string, const Json *>> tables;
  // `tables` points into `v`, which must stay alive and unchanged until the loops below are done.
  // The plain lines come first and the tables after them, whatever their order in the object.
  flatten (v, "", row, tables);
  size_t width = 0;
  for (auto &r : row)
    width = std::max (width, r.first.size ());
  for (auto &r : row)
    if (r.second.empty ())
      fprintf (out, "%*s%s\n", indent, "", r.first.c_str ());
    else
      fprintf (out, "%*s%-*s  %s\n", indent, "", int (width), r.first.c_str (), r.second.c_str ());
  for (auto &t : tables)
    {
      fprintf (out, "%*s%s\n", indent, "", t.first.c_str ());
      print_table (out, *t.second, indent + 2);
    }
}

// A video or audio format directly in a row makes the rows print as blocks, as its long phrase
// would widen a whole column; an area is short and may stay.
bool flat_rows (const Json &rows)
{
  return std::all_of (rows.begin (), rows.end (), [] (const Json &r) {
    if (!r.is_object ())
      return false;
    for (auto &m : r.items ())
      if (!one_line (m.value ()) || (summarised (m.value ()) && !m.value ().contains ("x1")))
        return false;
    return true;
  });
}

/* Rows of scalars as a table, others one block each under their name. */
void print_table (FILE *out, const Json &rows, int indent)
{
  if (rows.empty ())
    {
      fprintf (out, "%*snone\n", indent, "");
      return;
    }
  if (!flat_rows (rows))
    {
      for (size_t i = 0; i < rows.size (); i++)
        {
          const Json &r = rows[i];
          // Blocks are parted by a blank line, with none before the first.
          fprintf (out, "%s%*s%s\n", i ? "\n" : "", indent, "",
                   r.is_object () && r.contains ("id")
                     ? people_name (r["id"].get<std::string> ()).c_str ()
                     : "");
          print_block (out, r, indent + 2);
        }
      return;
    }
  std::vector<std::string> head;
  std::vector<Row> cells;
  const std::string kind = kind_of (rows[0]);
  for (const Json &r : rows)
    {
      Row line;
      for (auto &m : r.items ())
        {
          // With a kind, the id column already shows the number, so a separate one is dropped.
          if (ends_with (m.key (), "_forever") || (m.key () == "number" && !kind.empty ()))
            continue;
          // The kind moves from the cells to the column title: "track 3" becomes "3" under
          // "track", the + 1 taking the space. The rows of one table must therefore share the
          // first row's kind, and substr throws if a name is shorter than that.
          if (m.key () == "id" && !kind.empty ())
            line.emplace_back (kind, cell ("", m.value ()).substr (kind.size () + 1));
          else
            line.emplace_back (label (m.key ()), cell (m.key (), m.value ()));
        }
      cells.push_back (std::move (line));
    }
  // The first row sets the columns. Later rows are matched by position, not by name, so rows need
  // the same members in the same order; cells beyond the first row's count are not printed.
  std::vector<size_t> width;
  for (auto &c : cells[0])
    width.push_back (c.first.size ());
  for (auto &line : cells)
    for (size_t c = 0; c < line.size () && c < width.size (); c++)
      width[c] = std::max (width[c], line[c].second.size ());
  auto print = [&] (const std::vector<std::string> &texts) {
    std::string s (indent, ' ');
    for (size_t c = 0; c < texts.size (); c++)
      {
        std::string t = texts[c];
        // Padding never cuts a text, and the last column gets none, so lines do not end in blanks.
        if (c + 1 < texts.size ())
          t.resize (std::max (t.size (), width[c]), ' ');
        s += t + (c + 1 < texts.size () ? "  " : "");
      }
    fprintf (out, "%s\n", s.c_str ());
  };
  std::vector<std::string> texts;
  for (auto &c : cells[0])
    texts.push_back (c.first);
  print (texts);
  for (auto &line : cells)
    {
      texts.clear ();
      for (size_t c = 0; c < line.size () && c < width.size (); c++)
        texts.push_back (line[c].second);
      print (texts);
    }
}

/* A DOT string: quotes and backslashes escaped, a line break as DOT's
   centred line break. */
std::string dot_quoted (const std::string &s)
{
  std::string q = "\"";
  for (char c : s)
    {
      // Handled before the escaping below, which would double the backslash of the line break.
      if (c == '\n')
        {
          q += "\\n";
          continue;
        }
      if (c == '"' || c == '\\')
        q += '\\';
      q += c;
    }
  return q + "\"";
}

// `prefix` goes before list ids only. With "x-" a list of the extended set is a node apart from
// the normal list with the same id, while the items both sets play stay shared nodes.
void dot_lists (std::string &g, const Json &lists, const std::string &prefix)
{
  for (const Json &list : lists)
    {
      const std::string node = dot_quoted (prefix + list["id"].get<std::string> ());
      g += "  " + node + " [label="
           + dot_quoted (people_name (list["id"].get<std::string> ()) + "\n"
                         + label (list["kind"].get<std::string> ()))
           + "];\n";
      // A list that has neither body keeps its labelled node and gets no edges of its own.
      const Json &body = list["play"].is_object () ? list["play"] : list["selection"];
      if (!body.is_object ())
        continue;
      // Null targets draw nothing. An edge may name a list that comes later, as DOT makes a node
      // at its first mention and adds the label when it is declared.
      for (const char *key : { "previous", "next", "return", "default", "timeout" })
        if (body.contains (key) && body[key].is_string ())
          g += "  " + node + " -> " + dot_quoted (prefix + body[key].get<std::string> ())
               + " [label=\"" + key + "\"];\n";
      if (body.contains ("selections"))
        for (const Json &row : body["selections"])
          if (row["target"].is_string ())
            g += "  " + node + " -> " + dot_quoted (prefix + row["target"].get<std::string> ())
                 + " [label=\"" + row["number"].dump () + "\"];\n";
      // A body without `items` must have `item`, which is wrapped in an array so that one loop
      // serves both; null is skipped there.
      Json items = body.contains ("items") ? body["items"] : Json::array ({ body["item"] });
      for (const Json &item : items)
        if (item.is_string ())
          {
            // Several lists may play one item and declare it again; DOT merges statements about
            // the same name into one node.
            const std::string name = dot_quoted (item.get<std::string> ());
            g += "  " + name
                 + " [shape=note, label=" + dot_quoted (people_name (item.get<std::string> ()))
                 + "];\n  " + node + " -> " + name + " [style=dashed];\n";
          }
    }
}

} // namespace

void print_text (FILE *out, const Json &report)
{
  bool first = true;
  for (auto &section : report.items ())
    {
      const std::string &key = section.key ();
      const Json &v = section.value ();
      /* the damage map and the damage have texts of their own (verify_cmd.h) */
      if (key == "schema_version" || key == "source" || key == "verify" || key == "damage"
          || v.is_null ())
        continue;
      fprintf (out, "%s%s\n", first ? "" : "\n", label (key).c_str ());
      first = false;
      if (key == "disc")
        {
          // The source stands outside `disc` in the report, so a copy is made in which it prints
          // as a line of that block.
          Json with_source = Json::object ();
          with_source["source"] = report["source"];
          with_source.update (v);
          print_block (out, with_source, 2);
        }
      else if (key == "playback_control")
        {
          print_table (out, v["lists"], 2);
          // Only an array is printed, so a null here leaves out the heading as well.
          if (v["extended_lists"].is_array ())
            {
              fprintf (out, "\nextended playback control\n");
              print_table (out, v["extended_lists"], 2);
            }
        }
      else if (v.is_object ())
        print_block (out, v, 2);
      else
        print_table (out, v, 2);
    }
}

void print_json (FILE *out, const Json &report)
{
  /* Texts from the disc need not be UTF-8: bytes that are not are
     replaced, so that the document always parses. */
  fputs (report.dump (2, ' ', false, Json::error_handler_t::replace).c_str (), out);
  fputs ("\n", out);
}

std::string dot_graph (const Json &report)
{
  std::string g = "digraph pbc {\n  node [shape=box];\n";
  const Json &pbc = report["playback_control"];
  // Without playback control the result is still a valid graph, with no nodes.
  if (pbc.is_object ())
    {
      dot_lists (g, pbc["lists"], "");
      if (pbc["extended_lists"].is_array ())
        {
          // Graphviz draws a labelled frame only round subgraphs whose name starts with "cluster".
          g += " subgraph cluster_extended {\n  label=\"extended playback control\";\n";
          dot_lists (g, pbc["extended_lists"], "x-");
          g += " }\n";
        }
    }
  return g + "}\n";
}

} // namespace marlo
