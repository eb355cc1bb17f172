/* The Mode 2 sector build against memcpy of the same bytes, side by side.
   "hot" works on one sector in cache; "stream" walks a 64 MiB buffer as
   the writer walks an MPEG file, one sector after the other.

     build/bench/bench_sector --benchmark_min_time=1 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "sector.h"

namespace {

constexpr size_t RAW_SECTOR_LEN = 2352;
constexpr size_t FORM1 = 2048;
constexpr size_t FORM2 = 2324;
constexpr size_t STREAM_BYTES = 64u << 20;

const std::vector<uint8_t> &input ()
{
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v (STREAM_BYTES);
    std::mt19937 gen (1);
    for (auto &b : v)
      b = uint8_t (gen ());
    return v;
  }();
  return bytes;
}

void run (benchmark::State &state, size_t payload, bool build, bool stream)
{
  const uint8_t *data = input ().data ();
  const size_t sectors = stream ? STREAM_BYTES / payload : 1;
  const uint8_t sm = payload == FORM2 ? 0x62 : 0x08;
  uint8_t out[RAW_SECTOR_LEN];
  size_t i = 0;
  for (auto _ : state)
    {
      const uint8_t *src = data + (i % sectors) * payload;
      if (build)
        _vcd_make_mode2 (out, src, uint32_t (i), 1, 1, sm, 0x0F);
      else
        memcpy (out + 24, src, payload);
      benchmark::DoNotOptimize (out);
      benchmark::ClobberMemory ();
      i++;
    }
  state.SetBytesProcessed (int64_t (state.iterations ()) * int64_t (payload));
}

void BM_Form2Build_hot (benchmark::State &s) { run (s, FORM2, true, false); }
void BM_Form2Memcpy_hot (benchmark::State &s) { run (s, FORM2, false, false); }
void BM_Form2Build_stream (benchmark::State &s) { run (s, FORM2, true, true); }
void BM_Form2Memcpy_stream (benchmark::State &s) { run (s, FORM2, false, true); }
void BM_Form1Build_hot (benchmark::State &s) { run (s, FORM1, true, false); }
void BM_Form1Memcpy_hot (benchmark::State &s) { run (s, FORM1, false, false); }

BENCHMARK (BM_Form2Build_hot);
BENCHMARK (BM_Form2Memcpy_hot);
BENCHMARK (BM_Form2Build_stream);
BENCHMARK (BM_Form2Memcpy_stream);
BENCHMARK (BM_Form1Build_hot);
BENCHMARK (BM_Form1Memcpy_hot);

} // namespace

BENCHMARK_MAIN ();
