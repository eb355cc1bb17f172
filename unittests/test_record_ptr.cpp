/* The owners of the library's C records: what they free, and the
   build-then-release pattern.  Leaks show under the sanitizer run. */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/memory.h"
#include "mpeg_ptr.h"
#include "record_ptr.h"
#include "support.h"
#include "vcd_obj.h"

namespace {

/* Builds a record and hands it to the list only when `complete'. */
bool add_record (CdioList_t *list, bool complete)
{
  record_ptr<VcdPause> pause (calloc_record<VcdPause> ());
  if (!pause)
    return false;
  pause->time = 1.5;
  if (!complete)
    return false; /* freed here */
  _cdio_list_append (list, pause.release ());
  return true;
}

TEST (RecordPtr, RecordsReachTheirListOnlyWhenComplete)
{
  owning_list_ptr list (_cdio_list_new ());
  EXPECT_FALSE (add_record (list.get (), false));
  EXPECT_EQ (_cdio_list_length (list.get ()), 0u);
  EXPECT_TRUE (add_record (list.get (), true));
  ASSERT_EQ (_cdio_list_length (list.get ()), 1u);
  EXPECT_EQ (static_cast<VcdPause *> (_cdio_list_node_data (_cdio_list_begin (list.get ())))->time,
             1.5);
}

TEST (RecordPtr, OwnersFreeWhatTheyHold)
{
  LogCapture log;
  {
    c_ptr<char> text (strdup ("owned"));
    list_ptr borrowed (_cdio_list_new ());
    static char item[] = "not owned";
    _cdio_list_append (borrowed.get (), item);
    vcd_obj_ptr obj (vcd_obj_new (VCD_TYPE_SVCD));
    ASSERT_TRUE (obj);
    data_source_ptr source (memory_source ({ 1, 2, 3 }));
    mpeg_source_data_ptr mpeg (vcd_mpeg_source_new (memory_source ({ 0, 0, 1 })));
    std::vector<uint8_t> written;
    data_sink_ptr sink (memory_sink (&written));
    vcd_data_sink_write (sink.get (), "ab", 1, 2);
    EXPECT_EQ (written, (std::vector<uint8_t> { 'a', 'b' }));
  }
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
}

} // namespace
