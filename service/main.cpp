// Lettermill, the font catalogue service.
#include "foundation/ncl/system.h"
#include "service/services/qvlmx.h"

#include <malloc.h>

QV_PROGRAM_IDENTITY("Lettermill", "3.0", "Quorvane\\Lettermill\\3.0");

int main(int argc, char** argv) {
  // Font files pass through the service as blocks of up to several
  // megabytes (previews, summaries, the vault), made and freed on whichever
  // worker, router or socket thread handles them. The C library's sliding
  // mapping threshold would soon serve such blocks from its per-thread
  // arenas, which keep what is freed there: the resident size would climb
  // with every font served. At a fixed threshold (the library's own starting
  // value) every large block is a mapping of its own, returned when freed.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return qv::LettermillProgram(argc, argv);
}
