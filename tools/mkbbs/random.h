// The random sequence of mkbbs's content: splitmix64, small, fast, and the
// same on every platform, so that a seed makes the same BBS everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mkbbs {

struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// One of the words of `list`, chosen by `random`.
template <size_t N>
const char* pick(Random& random, const char* const (&list)[N]) {
  return list[random.below(N)];
}

}  // namespace mkbbs
