/* Runs a fuzz target without libFuzzer: every input once, then, with
   --mutations N, N seeded mutations of each input's first 64 KiB (and,
   where the target has a mutator of its own, its edit after them). */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);
// Weak: a target without a mutator still links, and the name then tests as null in main.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t *data, size_t size, size_t max_size,
                                           unsigned int seed) __attribute__ ((weak));

int main (int argc, char **argv)
{
  unsigned mutations = 0;
  int first = 1;
  if (argc > 2 && !strcmp (argv[1], "--mutations"))
    {
      mutations = (unsigned) strtoul (argv[2], nullptr, 10);
      first = 3;
    }
  if (first >= argc)
    {
      fprintf (stderr, "usage: %s [--mutations N] INPUT...\n", argv[0]);
      return 2;
    }

  // The fixed seed makes a run repeatable with the same arguments. One generator serves all
  // inputs, so an input's mutations also depend on the inputs before it.
  std::mt19937 rng (20261216);
  for (int i = first; i < argc; i++)
    {
      std::ifstream in (argv[i], std::ios::binary);
      if (!in)
        {
          fprintf (stderr, "%s: cannot read %s\n", argv[0], argv[i]);
          return 1;
        }
      std::vector<uint8_t> input ((std::istreambuf_iterator<char> (in)),
                                  std::istreambuf_iterator<char> ());
      LLVMFuzzerTestOneInput (input.data (), input.size ());

      // The plain run above had the whole input; the cut applies to the mutations alone.
      if (input.size () > 65536)
        input.resize (65536);
      for (unsigned m = 0; m < mutations && !input.empty (); m++)
        {
          // Each mutation starts from the unedited input, so edits do not pile up from one to the
          // next.
          std::vector<uint8_t> mutated = input;
          unsigned edits = 1 + rng () % 16;
          for (unsigned e = 0; e < edits; e++)
            {
              size_t at = rng () % mutated.size ();
              // Out of 16: one truncates, three write 0x00 or 0xFF, four flip a bit and eight
              // write a random byte.
              switch (rng () % 16)
                {
                case 0:
                  // Keeps at least one byte, so the modulus that picks the next position cannot be
                  // zero.
                  mutated.resize (at + 1);
                  break;
                case 1:
                case 2:
                case 3:
                  mutated[at] = (uint8_t) (rng () % 2 ? 0x00 : 0xFF);
                  break;
                case 4:
                case 5:
                case 6:
                case 7:
                  mutated[at] ^= (uint8_t) (1u << (rng () % 8));
                  break;
                default:
                  mutated[at] = (uint8_t) rng ();
                  break;
                }
            }
          if (LLVMFuzzerCustomMutator)
            {
              const size_t size = mutated.size ();
              // Gives the mutator room to grow the data: 100 bytes get a buffer of 4296. The
              // vector is then cut to the size it returns.
              mutated.resize (2 * size + 4096);
              mutated.resize (LLVMFuzzerCustomMutator (mutated.data (), size, mutated.size (),
                                                       unsigned (rng ())));
            }
          LLVMFuzzerTestOneInput (mutated.data (), mutated.size ());
        }
    }
  printf ("%s: %d inputs, %u mutations each: no crash\n", argv[0], argc - first, mutations);
  return 0;
}
