// SHSW_ASSERT(condition): an invariant the code relies on, stated where it
// is relied on. Checked in every build type but Release (the installed and
// packaged one): the test, sanitizer and everyday RelWithDebInfo builds,
// where the build defines SHSW_CHECK_INVARIANTS (CMakeLists.txt; NDEBUG is
// defined in RelWithDebInfo too, so assert() would not do). A broken one
// names itself and where it stands on stderr and aborts. In Release the
// condition is not evaluated.
#pragma once

namespace shsw {

// Out of line and cold, so that a check costs its test alone where it
// stands (invariant.cpp).
[[noreturn, gnu::cold, gnu::noinline]] void invariantBroken(const char* condition,
                                                            const char* file, int line);

}  // namespace shsw

#ifdef SHSW_CHECK_INVARIANTS

#define SHSW_ASSERT(condition)                                                      \
  (__builtin_expect(static_cast<bool>(condition), 1)                                \
       ? static_cast<void>(0)                                                       \
       : ::shsw::invariantBroken(#condition, __FILE__, __LINE__))

#else

#define SHSW_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))

#endif
