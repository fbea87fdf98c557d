#include "sweep/sweep.h"

#include <cstdlib>

// The library sweep is not built yet; say so rather than pretend a report.
void runSweep(const SweepOptions&) {
  std::fputs("sh_sw: the library sweep is not built yet\n", stderr);
  std::exit(1);
}
