/* A C++ program that uses the installed library through the owner types of
   <strand/strand.hpp>: authors a VCD 2.0 image with a playback-control node
   into DIR/disc.bin and DIR/disc.cue, then reads it back.
     consumer_cpp DIR MPEG-FILE */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <strand/logging.h>
#include <strand/strand.hpp>

// Keeps messages below error level out of the output, and sends the rest to stderr so that stdout
// holds only the result line.
static void quiet (vcd_log_level level, const char message[])
{
  if (level >= VCD_LOG_ERROR)
    fprintf (stderr, "%s\n", message);
}

// Returns 2 for a wrong argument count, 1 for a step that failed, and 0 only when the image reads
// back as expected.
int main (int argc, char *argv[])
{
  if (argc != 3)
    return 2;
  vcd_log_install_handler (quiet);
  const std::string bin = std::string (argv[1]) + "/disc.bin";
  const std::string cue = std::string (argv[1]) + "/disc.cue";

  {
    // The inner block ends the life of the disc, node and sink before the image is opened for
    // reading.
    strand::Disc disc (VCD_TYPE_VCD2);
    strand::mpeg_source_ptr clip (strand::open_mpeg (argv[2]));
    // The last test wants clip to be empty: a successful append must have taken the source over.
    if (!disc || !clip || disc.append_sequence (clip, "clip", "start") < 0 || clip)
      return 1;
    strand::pbc_node_ptr play (vcd_pbc_new (VCD_PBC_PLAY_LIST));
    play->id = strdup ("play");
    // Refers to the sequence by the id it was appended under.
    _cdio_list_append (play->play_items, strdup ("clip"));
    if (disc.append_pbc_node (std::move (play)) != 0)
      return 1;
    if (vcd_obj_begin_output (disc.get ()) < 0)
      return 1;
    strand::image_sink_ptr sink (vcd_image_sink_new_bincue ());
    vcd_image_sink_set_arg (sink.get (), "bin", bin.c_str ());
    vcd_image_sink_set_arg (sink.get (), "cue", cue.c_str ());
    // The result is kept and checked later, so that output is also ended after a failed write.
    const int written = strand::write_image (disc.get (), sink, nullptr, nullptr, nullptr);
    vcd_obj_end_output (disc.get ());
    // As with clip, a sink still held here counts as a failure.
    if (written != 0 || sink)
      return 1;
  }

  strand::Reader image = strand::open_reader (cue.c_str ());
  if (image.result != VCDINFO_OPEN_FOUND || !vcdinfo_read_psd (image.get ()))
    return 1;
  const unsigned tracks = vcdinfo_get_num_tracks (image.get ());
  // The owner type releases the string; a null one prints as "-".
  strand::c_string system_id (vcdinfo_get_system_id (image.get ()));
  printf ("%s: %s, %u tracks, system %s\n", image.source_name.get (),
          vcdinfo_get_vcd_type_name (image.get ()), tracks, system_id ? system_id.get () : "-");
  // One sequence was appended, so exactly one track must come back.
  return vcdinfo_get_vcd_type (image.get ()) == VCD_TYPE_VCD2 && tracks == 1 ? 0 : 1; // MPEG tracks
}
