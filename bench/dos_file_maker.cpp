// bench_dos_file: writes a data file of the DOS record manager (6.x format,
// or pre-6.x with --pre6) with N records in GALFILF.DAT's layout, for the
// import benchmark (bench/import.sh).
//
//   bench_dos_file [--pre6] N FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/import/dos_writer.h"

namespace {

// A file record: libraryName (1-9), diskName (10-22), then the rest.
std::vector<uint8_t> fileRecord(unsigned n) {
  std::vector<uint8_t> r(1007, 0);
  std::snprintf(reinterpret_cast<char*>(r.data()), 9, "LIB%02u", n % 40);
  std::snprintf(reinterpret_cast<char*>(r.data() + 9), 13, "F%07u.ZIP", n);
  for (size_t i = 22; i < 120; ++i) r[i] = static_cast<uint8_t>('a' + (n + i) % 26);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pre6 = argc == 4 && std::strcmp(argv[1], "--pre6") == 0;
  if (argc != 3 + (pre6 ? 1 : 0)) {
    std::fputs("usage: bench_dos_file [--pre6] N FILE\n", stderr);
    return 1;
  }
  doswriter::Blueprint blueprint;
  blueprint.v6 = !pre6;
  blueprint.version = pre6 ? 5 : 0x0600;
  blueprint.pageSize = 4096;
  blueprint.recordLength = 1007;
  blueprint.segments = {
      {9, 13, 0x11, 0, 0}, {0, 9, 0x01, 0, 0}, {0, 9, 0x11, 0, 0}, {9, 13, 0x01, 0, 0}};
  const unsigned n = static_cast<unsigned>(std::strtoul(argv[argc - 2], nullptr, 10));
  for (unsigned i = 1; i <= n; ++i) blueprint.records.push_back(fileRecord(i));
  doswriter::writeFile(argv[argc - 1], doswriter::build(blueprint));
  return 0;
}
