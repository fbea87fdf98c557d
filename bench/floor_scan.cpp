// floor_scan: the floor of the report sweep. Reads every record of a
// GALFILF.DAT in key-1 order straight from SQLite, reads the fields the
// sweep reads, applies the same limits and writes one line per candidate and
// the system total, so that `sh_sw -d -a -t` can be timed against it.
//
//   floor_scan GALFILF.DAT DOWNLOAD_LIMIT AGE_LIMIT [--unordered]
//
// --unordered reads the table in its own order (SELECT data FROM records):
// what merely reading the file costs, the floor of a walk over a compacted
// file. Its candidate lines then come in another order.
//
// Ends with "records R candidates C" and "SYSTEM TOTAL = T" on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/floor_records.h"
#include "bench/floor_sqlite.h"

int main(int argc, char** argv) {
  const bool unordered = argc == 5 && std::strcmp(argv[4], "--unordered") == 0;
  if (argc != 4 && !unordered) {
    std::fputs("usage: floor_scan GALFILF.DAT DOWNLOAD_LIMIT AGE_LIMIT [--unordered]\n", stderr);
    return 1;
  }
  const int32_t downloadLimit = std::atoi(argv[2]);
  const int32_t ageLimit = std::atoi(argv[3]);
  floor_bench::Db db(argv[1]);
  // The key-1 path: the index on (key1, seq), then the record by its rowid.
  sqlite3_stmt* walk = db.prepare(unordered ? "SELECT data FROM records"
                                            : "SELECT data FROM records ORDER BY key1, seq");
  const int64_t today = floor_bench::todayDays();
  long records = 0, candidates = 0;
  uint32_t total = 0;
  while (db.step(walk)) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(walk, 0));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(walk, 0));
    floor_bench::FileFields f = floor_bench::readFileFields(data, size);
    ++records;
    int64_t age = 0;
    if (!floor_bench::isCandidate(f, today, downloadLimit, ageLimit)) continue;
    floor_bench::fileAge(f, today, &age);
    ++candidates;
    total += static_cast<uint32_t>(f.downloadCount);
    std::printf("%-12.12s   %7ld   %7ld\n", f.diskName, static_cast<long>(f.downloadCount),
                static_cast<long>(age));
  }
  sqlite3_finalize(walk);
  std::printf("records %ld candidates %ld\nSYSTEM TOTAL = %ld\n", records, candidates,
              static_cast<long>(static_cast<int32_t>(total)));
  return 0;
}
