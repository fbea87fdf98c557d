// SHSW_ASSERT(condition): an invariant the code relies on, stated where it
// is relied on. Checked in every build type but Release (the installed and
// packaged one): the test, sanitizer and everyday RelWithDebInfo builds,
// where the build defines SHSW_CHECK_INVARIANTS (CMakeLists.txt; NDEBUG is
// defined in RelWithDebInfo too, so assert() would not do). A broken one
// names itself and where it stands on stderr and aborts. In Release the
// condition is not evaluated.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef SHSW_CHECK_INVARIANTS

namespace shsw {

[[noreturn]] inline void invariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace shsw

#define SHSW_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::shsw::invariantBroken(#condition, __FILE__, __LINE__))

#else

#define SHSW_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))

#endif
