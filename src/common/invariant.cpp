// A broken invariant; see invariant.h.
#include "common/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace shsw {

void invariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace shsw
