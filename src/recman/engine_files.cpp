// Creating, copying and checking files: create builds a new file under a
// temporary name and links it into place, backup copies a file in use page
// by page, check verifies a file's records, keys, indexes and counts.
// Neither touches the open files: each works on a connection of its own.
#include "recman/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "recman/internal/engine_state.h"
#include "recman/internal/file_def.h"
#include "recman/internal/open_file.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {
namespace {

// The schema version create gives new files.
uint32_t newFileVersion() {
  const uint32_t version = engine().options.newFileVersion;
  return version < 2 || version > kSchemaVersion ? kSchemaVersion : version;
}

std::string temporaryBeside(const std::string& path, const char* what) {
  return path + "." + what + "-" + std::to_string(::getpid());
}

void syncDirectoryOf(const std::string& path) {
  int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Links a finished database made under `temporary` into place at `path`:
// the link fails rather than replace an existing file. The temporary name
// and its journal are gone afterwards, whatever happened.
Status putInPlace(const std::string& temporary, const std::string& path, Status s) {
  if (s == kOk && ::link(temporary.c_str(), path.c_str()) != 0) s = kCreateError;
  ::unlink(temporary.c_str());
  ::unlink((temporary + "-journal").c_str());
  if (s == kOk) syncDirectoryOf(path);
  return s;
}

// Opens a new, empty database under `temporary`, a name beside the file it
// is to become, after removing what an earlier try that died left there.
int openTemporaryDatabase(const std::string& temporary, Database* db) {
  ::unlink(temporary.c_str());
  return db->open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

// Builds the new database under a temporary name beside `path`, then puts
// it in place, so that a failure part way leaves nothing under the final
// name.
Status buildNewFile(const std::string& path, const FileDef& def) {
  const std::string temporary = temporaryBeside(path, "creating");
  Status s = kCreateError;
  {
    Database db;
    if (openTemporaryDatabase(temporary, &db) == SQLITE_OK &&
        exec(db.get(), "PRAGMA page_size=4096;") == kOk &&
        exec(db.get(), schemaSql(def, newFileVersion())) == kOk) {
      s = kOk;
    }
  }
  return putInPlace(temporary, path, s);
}

// Whether every record's stored key values agree with its bytes.
void checkRecords(OpenFile& file, std::vector<std::string>* problems) {
  std::string sql = "SELECT seq, data";
  for (int k = 0; k < file.keyCount(); ++k) sql += ", key" + std::to_string(k);
  sql += " FROM records ORDER BY seq";
  Statement stmt;
  if (stmt.prepare(file.db(), sql) != kOk) {
    problems->push_back("records table unreadable");
    return;
  }
  std::vector<uint8_t> keys(file.keyBytesTotal());
  size_t bad = 0;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const long long seq = stmt.int64At(0);
    const std::span<const uint8_t> data = stmt.blobAt(1);
    std::string problem;
    if (!file.codec().holds(data.size())) {
      problem = "length " + std::to_string(data.size());
    } else {
      file.buildAllKeys(data, keys.data());
      for (int k = 0; k < file.keyCount() && problem.empty(); ++k) {
        const std::span<const uint8_t> value = stmt.blobAt(2 + k);
        if (value.size() != file.keyLength(k) ||
            std::memcmp(value.data(), keys.data() + file.keyOffset(k), value.size()) != 0) {
          problem = "key " + std::to_string(k) + " disagrees with the record";
        }
      }
    }
    if (!problem.empty() && ++bad <= 20) {
      problems->push_back("record at position " + std::to_string(seq) + ": " + problem);
    }
  }
  if (rc != SQLITE_DONE) problems->push_back(std::string("reading records: ") + sqlite3_errstr(rc));
  if (bad > 20) problems->push_back(std::to_string(bad) + " records in all disagree");
}

// Each key has its index, unique exactly when the key allows no duplicates.
void checkIndexes(OpenFile& file, std::vector<std::string>* problems) {
  int k = 0;
  for (size_t i = 0; i < file.def().segments.size(); ++i) {
    if (i > 0 && (file.def().segments[i - 1].flags & kSegMoreSegments)) continue;
    const bool duplicates = (file.def().segments[i].flags & kSegDuplicates) != 0;
    const std::string name = "records_key" + std::to_string(k);
    Statement stmt;
    std::string sql = "SELECT \"unique\" FROM pragma_index_list('records') WHERE name='" +
                      name + "'";
    if (stmt.prepare(file.db(), sql) == kOk && stmt.step() == SQLITE_ROW) {
      if ((stmt.intAt(0) != 0) == duplicates) {
        problems->push_back("index " + name + " does not match the key's duplicates flag");
      }
    } else {
      problems->push_back("index " + name + " missing");
    }
    ++k;
  }
}

// The counts the file keeps agree with its records.
void checkCounts(OpenFile& file, std::vector<std::string>* problems) {
  std::vector<int64_t> stored, counted;
  if (file.counts(false, &stored) != kOk || file.counts(true, &counted) != kOk) {
    problems->push_back("counts unreadable");
    return;
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == counted[i]) continue;
    const std::string what = i == 0 ? "records"
                                    : "distinct values of key " + std::to_string(i - 1);
    problems->push_back("stored number of " + what + " is " + std::to_string(stored[i]) +
                        ", the records hold " + std::to_string(counted[i]));
  }
}
}  // namespace

Status create(const std::string& path, const FileDef& def) {
  if (path.empty()) return kInvalidFileName;
  if (!defProblem(def).empty()) return kCreateError;
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return kCreateError;
  return buildNewFile(path, def);
}

Status backup(const std::string& path, const std::string& copyPath) {
  if (path.empty() || copyPath.empty()) return kInvalidFileName;
  std::unique_ptr<OpenFile> source;
  if (Status s = OpenFile::open(path, true, engine().lockWaitMs(), &source); s != kOk) return s;
  struct stat info{};
  if (::lstat(copyPath.c_str(), &info) == 0 || errno != ENOENT) return kCreateError;
  const std::string temporary = temporaryBeside(copyPath, "copying");
  Status s = kCreateError;
  {
    Database copy;
    if (openTemporaryDatabase(temporary, &copy) == SQLITE_OK) {
      s = copyDatabase(source->db(), copy.get(), engine().lockWaitMs());
    }
    // A copy of a file in WAL mode, made by an earlier version, is turned to
    // a rollback journal as the engine makes files now.
    if (s == kOk && exec(copy.get(), "PRAGMA journal_mode=DELETE") != kOk) s = kIoError;
  }
  return putInPlace(temporary, copyPath, s);
}

Status check(const std::string& path, std::vector<std::string>* problems) {
  std::unique_ptr<OpenFile> file;
  Status s = OpenFile::open(path, true, engine().lockWaitMs(), &file);
  if (s != kOk) {
    problems->push_back("cannot be opened");
    return s;
  }
  Statement integrity;
  if (integrity.prepare(file->db(), "PRAGMA integrity_check") == kOk) {
    while (integrity.step() == SQLITE_ROW) {
      const std::string_view line = integrity.textAt(0);
      if (!line.empty() && line != "ok") problems->push_back(std::string(line));
    }
  } else {
    problems->push_back("integrity check could not run");
  }
  checkIndexes(*file, problems);
  checkRecords(*file, problems);
  if (file->storesCounts()) checkCounts(*file, problems);
  return problems->empty() ? kOk : kNotRecordManagerFile;
}

}  // namespace recman
