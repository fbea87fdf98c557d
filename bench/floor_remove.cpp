// floor_remove: the floor of a removing sweep. Finds the candidates of
// GALFILF.DAT along key 1, as the sweep does, and deletes their keyword rows
// from GALFILK.DAT and their file rows from GALFILF.DAT straight in SQLite,
// one transaction per file, so that `sh_sw -K` can be timed against it.
//
//   floor_remove BBSDIR DOWNLOAD_LIMIT AGE_LIMIT [--per-request] [--normal]
//                [--every N]
//
// --per-request commits each row's delete on its own, as the record manager
// commits each request; --normal commits with synchronous=NORMAL instead of
// the engine's FULL. Both are for measuring what durability costs; the
// floor of the benchmark uses neither. --every N commits both files after
// every N files removed, as the sweep's barrier does every 512 (the
// same-cadence floor). Prints "files F keywords K" (the rows
// deleted) on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// All of a file's keyword rows in one statement, then its file row.
long removeTogether(floor_bench::Db& files, floor_bench::Db& keywords,
                    const std::vector<Candidate>& candidates, size_t every) {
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
    if (every > 0 && (&c - candidates.data() + 1) % static_cast<long>(every) == 0) {
      keywords.exec("COMMIT");  // keyword rows first, as the barrier orders them
      files.exec("COMMIT");
      files.exec("BEGIN IMMEDIATE");
      keywords.exec("BEGIN IMMEDIATE");
    }
  }
  sqlite3_finalize(dropKeywords);
  sqlite3_finalize(dropFile);
  return keywordRows;
}

// One row per statement, each its own transaction, as the record manager's
// find-and-delete requests go.
long removeRowByRow(floor_bench::Db& files, floor_bench::Db& keywords,
                    const std::vector<Candidate>& candidates) {
  sqlite3_stmt* findKeyword =
      keywords.prepare("SELECT seq FROM records WHERE key1=?1 ORDER BY key1, seq LIMIT 1");
  sqlite3_stmt* dropKeyword = keywords.prepare("DELETE FROM records WHERE seq=?1");
  sqlite3_stmt* dropFile = files.prepare("DELETE FROM records WHERE seq=?1");
  long keywordRows = 0;
  for (const Candidate& c : candidates) {
    for (;;) {
      sqlite3_bind_blob(findKeyword, 1, c.keywordKey, floor_bench::kKeywordKeyLength,
                        SQLITE_STATIC);
      bool found = keywords.step(findKeyword);
      int64_t seq = found ? sqlite3_column_int64(findKeyword, 0) : 0;
      sqlite3_reset(findKeyword);
      if (!found) break;
      sqlite3_bind_int64(dropKeyword, 1, seq);
      keywords.step(dropKeyword);
      sqlite3_reset(dropKeyword);
      ++keywordRows;
    }
    sqlite3_bind_int64(dropFile, 1, c.seq);
    files.step(dropFile);
    sqlite3_reset(dropFile);
  }
  for (sqlite3_stmt* s : {findKeyword, dropKeyword, dropFile}) sqlite3_finalize(s);
  return keywordRows;
}

}  // namespace

int main(int argc, char** argv) {
  bool perRequest = false, normal = false;
  long every = 0;
  int known = 0;
  for (int i = 4; i < argc; ++i) {
    perRequest |= std::strcmp(argv[i], "--per-request") == 0;
    normal |= std::strcmp(argv[i], "--normal") == 0;
    if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
      every = std::atol(argv[++i]);
      known += 2;
    }
  }
  if (argc < 4 || argc - 4 != int(perRequest) + int(normal) + known || every < 0) {
    std::fputs("usage: floor_remove BBSDIR DOWNLOAD_LIMIT AGE_LIMIT [--per-request] [--normal]"
               " [--every N]\n",
               stderr);
    return 1;
  }
  const std::string dir = argv[1];
  floor_bench::Db files(dir + "/GALFILF.DAT");
  floor_bench::Db keywords(dir + "/GALFILK.DAT");
  if (normal) {
    files.exec("PRAGMA synchronous=NORMAL");
    keywords.exec("PRAGMA synchronous=NORMAL");
  }
  std::vector<Candidate> candidates = findCandidates(files, std::atoi(argv[2]), std::atoi(argv[3]));
  long keywordRows = 0;
  if (perRequest) {
    keywordRows = removeRowByRow(files, keywords, candidates);
  } else {
    files.exec("BEGIN IMMEDIATE");
    keywords.exec("BEGIN IMMEDIATE");
    keywordRows = removeTogether(files, keywords, candidates, static_cast<size_t>(every));
    keywords.exec("COMMIT");
    files.exec("COMMIT");
  }
  std::printf("files %zu keywords %ld\n", candidates.size(), keywordRows);
  return 0;
}
