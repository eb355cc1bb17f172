/* orvalen's command line: its options, their help, and what each sets. */
#ifndef ORVALEN_OPTIONS_H
#define ORVALEN_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "media.h"
#include "menu_run.h"
#include <strand/vcd.h>
#include <strand/params.h>

namespace orvalen {

struct Options {
  vcd_type_t type = VCD_TYPE_INVALID;
  std::string name = "videocd";
  /* parameters in the order given: key and text value */
  std::vector<std::pair<vcd_param_t, std::string>> params;
  std::vector<const char *> entries, pauses; /* TRACK:SECONDS, checked once files are known */
  std::vector<const char *> segments;
  std::vector<std::pair<std::string, std::string>> add_files;
  bool quiet = false;
  bool toc = false;
  bool padding = true;
  fe::MediaOptions media; /* any video in: conversion, norm, CD size */
  bool check = false, json = false;
  bool split = false;   /* --split: a set of discs */
  bool chapters = true; /* --no-chapters: false */
  bool help = false, version = false;
  std::vector<const char *> files;
  /* --menu and its settings; the options that go with it, as given */
  bool menu = false;
  fe::MenuSettings menu_settings;
  std::vector<const char *> menu_options;
};

/* The help text on standard output. */
void print_help ();

/* 0: go on; otherwise the exit status (the usage error printed). */
int parse_options (int argc, char *argv[], Options *o);

} // namespace orvalen

#endif
