/* tennick: a Video CD as an XML description.  Authors an image from a
   description (--build), describes a disc or image (--norip) or rips it:
   its MPEG items, its custom files and the description pointing at them. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "author.h"
#include "description.h"
#include "frontend.h"
#include "describe.h"
#include <strand/av.h>
#include <strand/disc_types.h>
#include <strand/params.h>

namespace {

/* The description's parameters, from the library's table. */
void print_parameters ()
{
  // The table comes from the library and the parser's own list at run time, so a new parameter
  // shows up in the help without an edit here.
  printf ("Disc types: %s.  Parameters of a description (element attribute):\n",
          vcd_type_names_text ());
  for (const tennick::ParamSpec &row : tennick::parameter_table ())
    {
      // The row gives the element and attribute as spelled in the XML; the library's entry for the
      // same key gives the wording, kind, range and disc types.
      const vcd_param_info_t *p = vcd_param_info (row.key);
      std::string name = std::string (row.element) + " " + row.attribute;
      std::string text = p->description;
      // The meaning of max depends on the kind: for text it is a length, for numbers the top of
      // the range. A number with min 1 and max 99 prints as ", 1 to 99". Any kind other than these
      // two is described as true or false.
      if (p->kind == VCD_PARAM_KIND_TEXT)
        text += ", at most " + std::to_string (p->max) + " characters";
      else if (p->kind == VCD_PARAM_KIND_NUMBER)
        text += ", " + std::to_string (p->min) + " to " + std::to_string (p->max);
      else
        text += ", true or false";
      // The disc types are listed only for a parameter that does not apply to all of them, so a
      // line without parentheses means no restriction.
      if (p->types != VCD_TYPES_ALL)
        {
          text += " (";
          // Empty before the first name and ", " afterwards, so the list has no leading or
          // trailing comma whichever types apply.
          const char *sep = "";
          for (vcd_type_t t :
               { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_VCD2, VCD_TYPE_SVCD, VCD_TYPE_HQVCD })
            if (vcd_param_applies (row.key, t))
              {
                text += sep + std::string (vcd_type_name (t));
                sep = ", ";
              }
          text += ")";
        }
      // The name is padded to 31 columns but not cut: a longer one pushes its description to the
      // right.
      printf ("  %-31s %s\n", name.c_str (), text.c_str ());
    }
}

void print_help ()
{
  // This literal is a printf format without arguments, so a percent sign added to the text has to
  // be doubled.
  printf ("Usage: tennick --build DESCRIPTION.xml [-o NAME]\n"
          "   or: tennick --norip --input=SOURCE [--output=FILE]\n"
          "   or: tennick --input=SOURCE [--output-dir=DIR]\n"
          "A Video CD as an XML description: author an image from a description, describe\n"
          "a disc or image, or rip it (its MPEG items, its files and the description).\n"
          "\n"
          "  -b, --build=DESCRIPTION  author the image DESCRIPTION describes, written as\n"
          "                           NAME.bin (raw 2352-byte sectors) and NAME.cue\n"
          "  -o, --output=NAME        with --build: the image's NAME (default: videocd);\n"
          "                           with --norip: the description FILE (default:\n"
          "                           standard output)\n"
          "      --toc                with --build: also NAME.toc, a cdrdao TOC file of the\n"
          "                           image (burn images with entry points from it)\n"
          "      --no-padding         with --build: leave tracks shorter than 4 seconds as\n"
          "                           they are (by default they are padded to 4 seconds,\n"
          "                           the CD minimum, with a warning)\n"
          "  -i, --input=SOURCE       the disc image (BIN/CUE, NRG, ISO...) or device to read\n"
          "      --norip              describe SOURCE without copying its content\n"
          "  -d, --output-dir=DIR     where ripping writes DIR/videocd.xml and the files\n"
          "                           it names (default: .; made when missing)\n"
          "      --force              with ripping: replace files already in DIR\n"
          "  -q, --quiet              no progress and no summary\n"
          "With --build, a sequence may be any video FFmpeg reads and a segment a picture\n"
          "(PNG, JPEG, ...): files that do not suit the disc type are converted, pictures\n"
          "become stills.\n"
          "      --no-convert         refuse such files instead of converting them\n"
          "      --norm=ntsc|pal      convert every sequence to this norm (default: each\n"
          "                           kept in its own, converted ones in that of most)\n"
          "      --keep-converted=DIR keep the converted streams in DIR (made when missing)\n"
          "      --audio=N|LANG[,N|LANG]  the audio stream to take, by number (from 1) or\n"
          "                           language code; a second one is kept on SVCD\n"
          "      --cd-size=MINUTES    the CD's size: 74 or 80 (the default); 21 or 24\n"
          "                           for 8 cm discs (any from 1 to 99)\n"
          "      --overburn           write an image larger than the CD size\n"
          "  -v, --verbose            also show the library's progress messages\n"
          "  -h, --help               show this help and exit\n"
          "  -V, --version            show the version and exit\n"
          "\n"
          "The description format is documented in videocd.xml(5) and checked against the\n"
          "schema videocd.dtd on every input.  On any error tennick says so in one line,\n"
          "exits with status 1 and leaves no output file behind.  A damaged disc is\n"
          "ripped (or described) as far as it can be read: what was lost is noted in the\n"
          "description and listed, and tennick exits with status 1.  A rip writes\n"
          "SHA256SUMS beside the description (check a copy later with\n"
          "sha256sum -c SHA256SUMS).\n"
          "\n");
  print_parameters ();
  printf ("\n"
          "Examples:\n"
          "  tennick --build menu.xml -o menu        writes menu.bin and menu.cue\n"
          "  tennick --norip --input=menu.cue        prints the description of menu.cue\n"
          "  tennick --input=menu.cue --output-dir=ripped\n"
          "                                          ripped/videocd.xml and its files\n");
}

enum class Mode { none, build, describe, rip };

// What the command line asked for. Fields keep their defaults when the option is absent; an empty
// output means standard output when describing, while a build gets its default name in
// parse_options.
struct Options {
  // No option sets this directly: parse_options derives it at the end from which of --build,
  // --input and --norip were given.
  Mode mode = Mode::none;
  std::string description;      /* --build */
  std::string output;           /* -o */
  std::string input;            /* -i */
  std::string output_dir = "."; /* -d */
  bool norip = false;
  bool quiet = false;
  bool force = false;     /* --force */
  bool toc = false;       /* --toc */
  bool padding = true;    /* not --no-padding */
  fe::MediaOptions media; /* any video in (--build) */
};

// Long options without a letter start at 256, above any character code, so they cannot collide
// with the short options in the same switch. The media options take 300 to 305, written as
// OPT_MEDIA plus an offset.
enum { OPT_NORIP = 256, OPT_FORCE, OPT_TOC, OPT_NO_PADDING, OPT_MEDIA = 300 };

/* 0: go on; otherwise the exit status (help and version set `done'). */
int parse_options (int argc, char *argv[], Options *o, bool *done)
{
  // A media option needs a row here and a case in the switch with the same offset. The row of
  // nulls ends the table, both for the option reader and for the media loop below.
  static const struct option longopts[] = {
    { "build", required_argument, nullptr, 'b' },
    { "output", required_argument, nullptr, 'o' },
    { "input", required_argument, nullptr, 'i' },
    { "norip", no_argument, nullptr, OPT_NORIP },
    { "force", no_argument, nullptr, OPT_FORCE },
    { "toc", no_argument, nullptr, OPT_TOC },
    { "no-padding", no_argument, nullptr, OPT_NO_PADDING },
    { "output-dir", required_argument, nullptr, 'd' },
    { "quiet", no_argument, nullptr, 'q' },
    { "verbose", no_argument, nullptr, 'v' },
    { "help", no_argument, nullptr, 'h' },
    { "version", no_argument, nullptr, 'V' },
    { "no-convert", no_argument, nullptr, OPT_MEDIA + 0 },
    { "norm", required_argument, nullptr, OPT_MEDIA + 1 },
    { "keep-converted", required_argument, nullptr, OPT_MEDIA + 2 },
    { "cd-size", required_argument, nullptr, OPT_MEDIA + 3 },
    { "overburn", no_argument, nullptr, OPT_MEDIA + 4 },
    { "audio", required_argument, nullptr, OPT_MEDIA + 5 },
    { nullptr, 0, nullptr, 0 },
  };
  *done = false;
  // These record that the option was given, which the values cannot tell: "-d ." leaves output_dir
  // equal to its default, yet must still be refused together with --build.
  bool output_dir = false, output = false;
  int c;
  // A colon after a letter means the option takes an argument: b, o, i and d do; q, v, h and V do
  // not.
  while ((c = fe::getopt (argc, argv, "b:o:i:d:qvhV", longopts)) != -1)
    switch (c)
      {
      case 'b':
        o->description = optarg;
        break;
      case 'o':
        o->output = optarg;
        output = true;
        break;
      case 'i':
        o->input = optarg;
        break;
      case OPT_NORIP:
        o->norip = true;
        break;
      case OPT_FORCE:
        o->force = true;
        break;
      case OPT_TOC:
        o->toc = true;
        break;
      case OPT_NO_PADDING:
        o->padding = false;
        break;
      case 'd':
        o->output_dir = optarg;
        output_dir = true;
        break;
      case 'q':
        o->quiet = true;
        break;
      case 'v':
        fe::set_verbosity (1);
        break;
      case 'h':
        print_help ();
        *done = true;
        return 0;
      case 'V':
        *done = true;
        // The status is passed on, and run looks at it before done, so a nonzero result here
        // becomes the exit status.
        return fe::print_version ();
      case OPT_MEDIA + 0:
      case OPT_MEDIA + 1:
      case OPT_MEDIA + 2:
      case OPT_MEDIA + 3:
      case OPT_MEDIA + 4:
      case OPT_MEDIA + 5:
        // Finds the long name again from its number, since the media code is addressed by name:
        // --norm=pal arrives as 301, matches the "norm" row and is applied as "norm" with "pal". A
        // nonzero status ends the parsing.
        for (const struct option *l = longopts; l->name; l++)
          if (l->val == c)
            if (int status = fe::apply_media_option (o->media, l->name, optarg))
              return status;
        break;
      // Whatever else the option reader returns ends the run with status 1; no message is added
      // here.
      default:
        return 1;
      }
  // optind now stands at the first argument that is no option. There are no positional arguments,
  // so one left over is an error rather than ignored.
  if (optind < argc)
    return fe::usage_error ("unexpected argument '%s'", argv[optind]);
  if (!o->description.empty () && !o->input.empty ())
    return fe::usage_error ("--build and --input do not go together");
  // The combinations are judged only after all options are read, so their order on the command
  // line does not matter.
  if (!o->description.empty ())
    {
      if (o->norip || output_dir)
        return fe::usage_error ("%s goes with --input, not --build",
                                o->norip ? "--norip" : "--output-dir");
      o->mode = Mode::build;
      // Tests the flag and not the string, so an explicit empty -o is not replaced by the default
      // but goes to the name check below.
      if (!output)
        o->output = "videocd";
    }
  else if (!o->input.empty ())
    {
      if (o->norip && output_dir)
        return fe::usage_error ("--output-dir goes with ripping, not --norip");
      // A rip has a fixed description name, so -o would have no effect; refusing it points the
      // user to the option that does.
      if (!o->norip && output)
        return fe::usage_error (
          "ripping writes DIR/videocd.xml: use --output-dir, or --output with --norip");
      if (o->toc || !o->padding)
        return fe::usage_error ("%s goes with --build, not --input",
                                o->toc ? "--toc" : "--no-padding");
      o->mode = o->norip ? Mode::describe : Mode::rip;
    }
  else
    return fe::usage_error ("nothing to do: give --build DESCRIPTION or --input SOURCE");
  // Only -d can make this empty, and both building and describing have refused -d by now, so in
  // effect this guards ripping.
  if (o->output_dir.empty ())
    return fe::usage_error ("empty --output-dir");
  // The name is checked only where a file will be written. Describing to standard output, by "-"
  // or by leaving -o out, needs no file name.
  if (o->mode == Mode::build || (o->mode == Mode::describe && output && o->output != "-"))
    {
      std::string problem = fe::output_name_problem (o->output);
      if (!problem.empty ())
        return fe::usage_error ("output '%s' names no file: it %s", o->output.c_str (),
                                problem.c_str ());
    }
  return 0;
}

void print_build_summary (const Options &o, const tennick::Description &d, const fe::Authoring &run)
{
  size_t entries = 0, pauses = 0;
  for (const tennick::Sequence &s : d.sequences)
    {
      entries += s.entries.size ();
      pauses += s.pauses.size ();
    }
  // Pauses inside segments are added to those in the sequences, so the summary gives one total for
  // the disc.
  for (const tennick::Segment &s : d.segments)
    pauses += s.pauses.size ();
  // Large enough for any counts: the fixed text of the first line is 71 characters, so even four
  // numbers of 20 digits make 151, and the second line is shorter.
  char content[160], control[160];
  snprintf (content, sizeof content,
            "content:  %zu track(s), %zu extra entry point(s), %zu pause(s), %zu segment item(s)",
            d.sequences.size (), entries, pauses, d.segments.size ());
  snprintf (control, sizeof control,
            "control:  %zu list(s), %zu custom file(s), %zu custom director%s", d.lists.size (),
            d.files.size (), d.directories.size (), d.directories.size () == 1 ? "y" : "ies");
  run.print_summary (o.output, o.description,
                     { content, control, fe::fullness_line (o.media, run.sectors ()) });
}

// Takes the options by non-const reference because it shortens the output name, which staging and
// the summary then use, and passes quiet on to the media options.
int build (Options &o)
{
  // Lets the user give the file name instead of the bare one: "menu.bin" becomes "menu". Suffixes
  // are tried once each in this order, so "a.cue.bin" loses both and "a.bin.cue" only the last.
  // The length test keeps a name that is nothing but a suffix from becoming empty.
  for (const char *suffix : { ".bin", ".cue", ".toc" })
    if (o.output.size () > 4 && o.output.compare (o.output.size () - 4, 4, suffix) == 0)
      o.output.resize (o.output.size () - 4);

  tennick::Description d;
  // A Problem tests true when something went wrong, so the branch is the failure path; the same
  // idiom serves every step below.
  if (tennick::Problem p = tennick::parse_description (o.description, &d))
    return fe::fail ("%s", p.message.c_str ());

  /* the output place first: a wrong directory is found before any scan */
  tennick::Authored a;
  // Has to come before the copy on the next line, or the conversion would not learn that it should
  // be quiet.
  o.media.quiet = o.quiet;
  a.media_options = o.media;
  a.output = o.output;
  if (!a.run.stage (o.output, o.toc))
    return fe::fail_logged ();
  // Set before author_description, which works on this same run and has to find the choice already
  // made.
  a.run.pad_short_tracks (o.padding);
  if (tennick::Problem p = tennick::author_description (d, &a))
    return fe::fail ("%s", p.message.c_str ());
  if (tennick::Problem p = tennick::write_image (d, a, o.quiet))
    return fe::fail ("%s", p.message.c_str ());
  // No media object counts as no problem. The converted streams are kept only once the image has
  // been written, so a failed build does not reach this step.
  if (std::string p = a.media ? a.media->keep () : std::string (); !p.empty ())
    return fe::fail ("%s", p.c_str ());
  if (!o.quiet)
    print_build_summary (o, d, a.run);
  return 0;
}

/* The description as text, and where it goes: standard output, or a
   file written under a staged name. */
int write_text (const std::string &text, const std::string &path, fe::StagedOutput &out)
{
  if (path.empty () || path == "-")
    {
      // The flush is part of the test: standard output is buffered, so a full disk may show only
      // when the buffer is written out.
      if (fwrite (text.data (), 1, text.size (), stdout) != text.size () || fflush (stdout) != 0)
        return fe::fail ("cannot write the description: %s", strerror (errno));
      return 0;
    }
  // The caller has staged this path already, to refuse a bad place early; here the staged name is
  // needed to open the file.
  std::string staged = out.stage (path);
  if (staged.empty ())
    return fe::fail_logged ();
  FILE *f = fopen (staged.c_str (), "wb");
  // Errors name the path the user gave, not the staged one, which would mean nothing to them.
  if (!f)
    return fe::fail ("%s: %s", path.c_str (), strerror (errno));
  // The result is kept rather than returned at once, so that the file is closed after a short
  // write too. fclose comes first in the next test for that reason, and also reports data that
  // failed on its way out of the buffer.
  bool ok = fwrite (text.data (), 1, text.size (), f) == text.size ();
  if (fclose (f) != 0 || !ok)
    return fe::fail ("%s: %s", path.c_str (), strerror (errno));
  return 0;
}

/* A source that is no image file or disc drive, said plainly rather than
   through every driver's complaint, and before anything opens it (a FIFO
   would block). */
int missing_input (const Options &o)
{
  std::string why = fe::input_problem (o.input, true);
  if (!why.empty ())
    return fe::fail ("%s: %s", o.input.c_str (), why.c_str ());
  return 0;
}

/* Damage: what was saved stays, what was lost is said; 1 when there is
   any. */
int report_damage (const Options &o, const tennick::Description &d,
                   const std::vector<tennick::RipLoss> &losses)
{
  // The returned value becomes the exit status. Both callers come here after committing, so status
  // 1 for a damaged disc does not undo what was saved.
  if (d.damage.empty () && losses.empty ())
    return 0;
  const std::string input = fe::terminal_safe (o.input);
  if (!d.damage.empty ())
    {
      // Control data and content are reported apart, because either can be damaged alone; these
      // notes come from the description itself.
      fprintf (stderr, "%s: %s is damaged: its control data\n", fe::program_name (),
               input.c_str ());
      for (const std::string &note : d.damage)
        fprintf (stderr, "  %s\n", note.c_str ());
    }
  if (!losses.empty ())
    {
      // Summed over the files for the headline: losses of 3 and 5 sectors read as 8 sectors in 2
      // files, followed by one line for each file with its ranges.
      uint64_t lost = 0;
      for (const tennick::RipLoss &l : losses)
        lost += l.sectors;
      fprintf (stderr, "%s: %s is damaged: %llu sector(s) could not be read, in %zu file(s):\n",
               fe::program_name (), input.c_str (), (unsigned long long) lost, losses.size ());
      for (const tennick::RipLoss &l : losses)
        fprintf (stderr, "  %s: sectors %s of the disc\n", fe::terminal_safe (l.file).c_str (),
                 l.ranges.c_str ());
    }
  return 1;
}

int describe (const Options &o)
{
  if (int status = missing_input (o))
    return status;
  /* the output place first: refused before the disc is read */
  fe::StagedOutput out;
  if (!o.output.empty () && o.output != "-" && out.stage (o.output).empty ())
    return fe::fail_logged ();
  // Left at its defaults, so copy stays false and nothing of the content is written.
  tennick::RipOptions options;
  tennick::Description d;
  std::vector<tennick::RipLoss> losses;
  if (tennick::Problem p = tennick::describe_disc (o.input, options, &d, &losses))
    return fe::fail ("%s", p.message.c_str ());
  // An error may have gone to the log without coming back as a Problem. Checked before anything is
  // written, so that such a run does not end as a success.
  if (fe::log_failed ())
    return fe::fail_logged (o.input.c_str ());
  if (int status = write_text (tennick::write_description (d), o.output, out))
    return status;
  // Runs for standard output too, where nothing was staged. For a file this is the step that puts
  // the description in its place, so it follows a complete write.
  if (!out.commit ())
    return fe::fail_logged ();
  return report_damage (o, d, losses);
}

int rip (const Options &o)
{
  if (int status = missing_input (o))
    return status;
  /* Everything goes below the output directory, through its descriptor,
     staged and moved at the end; the directory is made when missing. */
  std::unique_ptr<vcd_rip_output_t, void (*) (vcd_rip_output_t *)> out (
    vcd_rip_output_new_directory (o.output_dir.c_str (), o.force), vcd_rip_output_destroy);
  // Success is an empty error text, hence the look at its first character.
  if (!out || *vcd_rip_output_error (out.get ()))
    return fe::fail ("%s", vcd_rip_output_error (out.get ()));
  std::unique_ptr<fe::Progress> bar;
  tennick::RipOptions options;
  options.copy = true;
  options.output_dir = o.output_dir;
  options.output = out.get ();
  // The bar is made on the first call, as the total is not known before. The lambda holds
  // references to locals of this function, so it must not be called after rip returns.
  options.progress = [&] (uint64_t done, uint64_t total) {
    if (!bar)
      bar.reset (new fe::Progress ("ripping", total, 2324, fe::progress_style (o.quiet)));
    bar->update (done);
  };
  tennick::Description d;
  std::vector<tennick::RipLoss> losses;
  tennick::Problem p = tennick::describe_disc (o.input, options, &d, &losses);
  // Finished before any message is printed, on failure as well, so the error does not land in the
  // middle of the bar. There is no bar if the reader failed before its first progress call.
  if (bar)
    bar->finish ();
  if (p)
    return fe::fail ("%s", p.message.c_str ());
  if (fe::log_failed ())
    return fe::fail_logged (o.input.c_str ());
  const std::string xml = tennick::write_description (d);
  // The description goes in last, since it can be written only when the whole disc has been read,
  // and joins the ripped files in one commit. If adding it fails, the commit is not tried.
  if (!vcd_rip_output_add (out.get (), tennick::RIP_DESCRIPTION_NAME, xml.data (), xml.size ())
      || !vcd_rip_output_commit (out.get ()))
    return fe::fail ("%s", vcd_rip_output_error (out.get ()));
  // Printed for a damaged disc too; the damage report then follows on standard error and decides
  // the status.
  if (!o.quiet)
    printf (
      "tennick: ripped %s to %s: %zu sequence(s), %zu segment item(s), %zu file(s), %zu list(s)\n",
      fe::terminal_safe (o.input).c_str (), fe::terminal_safe (d.file).c_str (),
      d.sequences.size (), d.segments.size (), d.files.size (), d.lists.size ());
  return report_damage (o, d, losses);
}

int run (int argc, char *argv[])
{
  Options o;
  // Needs no initial value: parse_options clears it before its first return.
  bool done;
  // Covers usage errors and a failed version print; status 0 with done set means help or version
  // has been shown and there is nothing to run.
  if (int status = parse_options (argc, argv, &o, &done))
    return status;
  if (done)
    return 0;
  switch (o.mode)
    {
    case Mode::build:
      return build (o);
    case Mode::describe:
      return describe (o);
    case Mode::rip:
      return rip (o);
    // parse_options refuses a command line that selects no mode, so this case only completes the
    // switch, and would end with status 1.
    case Mode::none:
      break;
    }
  return 1;
}

} // namespace

int main (int argc, char *argv[])
{
  // Comes first because parsing already reports its errors through the same front-end helpers.
  fe::init ("tennick");
  vcd_av_route_ffmpeg_log (); /* FFmpeg's messages, once it is in use, through our handler */
  return run (argc, argv);
}
