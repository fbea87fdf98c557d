// floor_remove: the floor of a removing sweep. Finds the candidates of
// GALFILF.DAT along key 1, as the sweep does, and deletes their keyword rows
// from GALFILK.DAT and their file rows from GALFILF.DAT straight in SQLite,
// one transaction per file, so that `sh_sw -K` can be timed against it.
//
//   floor_remove BBSDIR DOWNLOAD_LIMIT AGE_LIMIT
//
// Prints "files F keywords K" (the rows deleted) on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/floor_records.h"
#include "bench/floor_sqlite.h"

namespace {

struct Candidate {
  int64_t seq;
  uint8_t keywordKey[floor_bench::kKeywordKeyLength];
};

std::vector<Candidate> findCandidates(floor_bench::Db& files, int32_t downloadLimit,
                                      int32_t ageLimit) {
  std::vector<Candidate> found;
  sqlite3_stmt* walk = files.prepare("SELECT seq, data FROM records ORDER BY key1, seq");
  const int64_t today = floor_bench::todayDays();
  while (files.step(walk)) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(walk, 1));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(walk, 1));
    floor_bench::FileFields f = floor_bench::readFileFields(data, size);
    if (!floor_bench::isCandidate(f, today, downloadLimit, ageLimit)) continue;
    Candidate c;
    c.seq = sqlite3_column_int64(walk, 0);
    floor_bench::keywordKey(f, c.keywordKey);
    found.push_back(c);
  }
  sqlite3_finalize(walk);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: floor_remove BBSDIR DOWNLOAD_LIMIT AGE_LIMIT\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  floor_bench::Db files(dir + "/GALFILF.DAT");
  floor_bench::Db keywords(dir + "/GALFILK.DAT");
  files.exec("BEGIN IMMEDIATE");
  keywords.exec("BEGIN IMMEDIATE");
  std::vector<Candidate> candidates = findCandidates(files, std::atoi(argv[2]), std::atoi(argv[3]));

  sqlite3_stmt* dropKeywords = keywords.prepare("DELETE FROM records WHERE key1=?1");
  sqlite3_stmt* dropFile = files.prepare("DELETE FROM records WHERE seq=?1");
  long keywordRows = 0;
  for (const Candidate& c : candidates) {
    sqlite3_bind_blob(dropKeywords, 1, c.keywordKey, floor_bench::kKeywordKeyLength,
                      SQLITE_STATIC);
    keywords.step(dropKeywords);
    keywordRows += sqlite3_changes(keywords.handle());
    sqlite3_reset(dropKeywords);
    sqlite3_bind_int64(dropFile, 1, c.seq);
    files.step(dropFile);
    sqlite3_reset(dropFile);
  }
  sqlite3_finalize(dropKeywords);
  sqlite3_finalize(dropFile);
  keywords.exec("COMMIT");
  files.exec("COMMIT");
  std::printf("files %zu keywords %ld\n", candidates.size(), keywordRows);
  return 0;
}
