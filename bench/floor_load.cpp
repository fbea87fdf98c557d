// floor_load: the floor of `recutil load` for GALFILF.DAT. Inserts the
// records of a sequential file (length, comma or blank, bytes, CR LF; an
// optional Ctrl-Z ends it) into an empty GALFILF.DAT straight in SQLite, in
// one transaction, computing the two key columns of the file's layout:
// key 0 is diskName (bytes 10-22) + libraryName (1-9), key 1 the other way.
//
//   floor_load GALFILF.DAT SEQUENTIAL [CACHE_MB]
//
// CACHE_MB sets SQLite's page cache for the load (default: SQLite's own
// 2 MB), to measure what a bigger cache buys. Prints "records N" on standard
// output.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/floor_sqlite.h"

namespace {

constexpr size_t kLibrary = 9, kDisk = 13, kKeyLength = kLibrary + kDisk;

struct Mapped {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

Mapped mapFile(const char* path) {
  int fd = open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(path);
    std::exit(2);
  }
  Mapped m;
  m.size = static_cast<size_t>(st.st_size);
  if (m.size > 0) {
    void* p = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      std::perror(path);
      std::exit(2);
    }
    madvise(p, m.size, MADV_SEQUENTIAL);
    m.data = static_cast<const uint8_t*>(p);
  }
  close(fd);
  return m;
}

[[noreturn]] void malformed(long record) {
  std::fprintf(stderr, "floor_load: record %ld is malformed\n", record);
  std::exit(2);
}

// One key column from two fields of the record, zero bytes past its end.
void keyOf(const uint8_t* rec, size_t size, size_t first, size_t firstLen, size_t second,
           size_t secondLen, uint8_t* out) {
  std::memset(out, 0, kKeyLength);
  for (size_t i = 0; i < firstLen && first + i < size; ++i) out[i] = rec[first + i];
  for (size_t i = 0; i < secondLen && second + i < size; ++i) out[firstLen + i] = rec[second + i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: floor_load GALFILF.DAT SEQUENTIAL [CACHE_MB]\n", stderr);
    return 1;
  }
  Mapped in = mapFile(argv[2]);
  floor_bench::Db db(argv[1]);
  if (argc == 4) {
    const std::string pragma = "PRAGMA cache_size=-" + std::to_string(std::atol(argv[3]) * 1024);
    db.exec(pragma.c_str());
  }
  db.exec("BEGIN IMMEDIATE");
  sqlite3_stmt* insert = db.prepare("INSERT INTO records(data, key0, key1) VALUES(?1, ?2, ?3)");
  uint8_t key0[kKeyLength], key1[kKeyLength];
  size_t at = 0;
  long records = 0;
  while (at < in.size && in.data[at] != 0x1A) {
    ++records;
    size_t length = 0;
    size_t digits = 0;
    while (at < in.size && in.data[at] >= '0' && in.data[at] <= '9') {
      length = length * 10 + (in.data[at++] - '0');
      ++digits;
    }
    if (digits == 0 || at >= in.size || (in.data[at] != ',' && in.data[at] != ' ')) {
      malformed(records);
    }
    ++at;
    if (in.size - at < length + 2 || in.data[at + length] != '\r' ||
        in.data[at + length + 1] != '\n') {
      malformed(records);
    }
    const uint8_t* rec = in.data + at;
    keyOf(rec, length, 9, kDisk, 0, kLibrary, key0);
    keyOf(rec, length, 0, kLibrary, 9, kDisk, key1);
    sqlite3_bind_blob(insert, 1, rec, static_cast<int>(length), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, key0, kKeyLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, key1, kKeyLength, SQLITE_STATIC);
    db.step(insert);
    sqlite3_reset(insert);
    at += length + 2;
  }
  sqlite3_finalize(insert);
  db.exec("COMMIT");
  std::printf("records %ld\n", records);
  return 0;
}
