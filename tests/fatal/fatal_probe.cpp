// A small program for the screen tests of the fatal error report: ends its run
// through fatalError with the message given as its argument, or with --oom
// through the out-of-memory screen of allocOrDie.

#include <cstdio>
#include <cstring>

#include "fatal/fatal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fatal_probe MESSAGE | --oom\n");
    return 1;
  }
  if (std::strcmp(argv[1], "--oom") == 0) {
    failAllocationsForTest(true);
    allocOrDie(64);
  }
  fatalError("%s", argv[1]);
}
