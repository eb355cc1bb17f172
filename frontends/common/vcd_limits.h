/* What a Video CD holds at most, and the words both programs refuse more
   with: orvalen counts its files and options, tennick its description,
   both before any stream is read.

     if (files.size () > fe::MAX_TRACKS) return fe::fail ("%s", fe::too_many_tracks ().c_str ());
*/
#ifndef STRAND_FRONTEND_VCD_LIMITS_H
#define STRAND_FRONTEND_VCD_LIMITS_H

#include <string>

namespace fe {

constexpr unsigned MAX_TRACKS = 98;            /* CD tracks 2 to 99 */
constexpr unsigned MAX_ENTRIES_PER_TRACK = 99; /* extra entry points of one track */
constexpr unsigned MAX_ENTRIES = 500;          /* ENTRIES: the tracks' starts included */
constexpr unsigned MAX_SEGMENT_ITEMS = 1980;   /* segment units of INFO */
constexpr unsigned MAX_LISTS = 32767;          /* list ids of the LOT */

/* "too many WHAT: COUNT given, a Video CD holds at most LIMIT" */
inline std::string too_many (const char *what, size_t count, unsigned limit)
{
  return std::string ("too many ") + what + ": " + std::to_string (count)
         + " given, a Video CD holds at most " + std::to_string (limit);
}
inline std::string too_many_tracks (size_t count) { return too_many ("tracks", count, MAX_TRACKS); }
inline std::string too_many_entries_in_track (unsigned track, size_t count)
{
  return too_many (("entry points in track " + std::to_string (track)).c_str (), count,
                   MAX_ENTRIES_PER_TRACK);
}
inline std::string too_many_entries (size_t count)
{
  return too_many ("entry points (the tracks' starts included)", count, MAX_ENTRIES);
}
inline std::string too_many_segments (size_t count)
{
  return too_many ("segment items", count, MAX_SEGMENT_ITEMS);
}
inline std::string too_many_lists (size_t count) { return too_many ("lists", count, MAX_LISTS); }

} // namespace fe

#endif
