/* marlo's picture of a disc: one tree of named values gathered from the
   reader once, printed as aligned text, as JSON or (its playback control)
   as a Graphviz graph. */
#ifndef STRAND_MARLO_REPORT_H
#define STRAND_MARLO_REPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <strand/info.h>

namespace marlo {

struct Value {
  enum class Kind { text, number, flag, object, array };
  Kind kind = Kind::object;
  std::string text;
  long long number = 0;
  bool flag = false;
  std::vector<std::pair<std::string, Value>> members; /* object, in order */
  std::vector<Value> items;                            /* array */

  static Value str (std::string s);
  static Value num (long long n);
  static Value yes (bool b);
  static Value obj ();
  static Value arr ();

  Value &add (const std::string &key, Value v);
  Value &push (Value v);
  const Value *find (const std::string &key) const;
  bool scalar () const { return kind != Kind::object && kind != Kind::array; }
};

/* Everything marlo shows about an opened disc named `source'. */
Value build_report (vcdinfo_obj_t *obj, const char *source);

void print_text (FILE *out, const Value &report);
void print_json (FILE *out, const Value &report);
/* The playback-control lists as nodes, their links as labelled edges. */
void print_dot (FILE *out, const Value &report);

} // namespace marlo

#endif
