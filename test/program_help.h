/* -h/--help and -V/--version for the test programs.  Only a sole argument
   that is exactly one of these words is taken as an option, so that every
   other command line (a stream named as the one argument, or the wrong
   number of arguments) keeps its meaning and its exit status. */
#ifndef STRAND_TEST_PROGRAM_HELP_H
#define STRAND_TEST_PROGRAM_HELP_H

#include <stdio.h>
#include <string.h>

#include "vcd.h"

/* Prints the usage (with every "%s" replaced by the program's name) or the
   version and returns 0, or returns -1 when the command line is not a
   request for either. */
inline int program_help (int argc, const char *const argv[], const char *name, const char *usage)
{
  if (argc != 2)
    return -1;
  const char *arg = argv[1];
  const char *text;
  if (strcmp (arg, "-h") == 0 || strcmp (arg, "--help") == 0)
    text = usage;
  else if (strcmp (arg, "-V") == 0 || strcmp (arg, "--version") == 0)
    text = vcd_version_text (true);
  else
    return -1;
  for (const char *p = text; *p; p++)
    if (p[0] == '%' && p[1] == 's')
      {
        fputs (name, stdout);
        p++;
      }
    else
      fputc (*p, stdout);
  if (*text && text[strlen (text) - 1] != '\n')
    fputc ('\n', stdout);
  return fflush (stdout) == 0 ? 0 : 1;
}

#endif
