// The commands of recutil. Each does its whole job, writes its one-line
// message on failure and returns the exit code: 0 done, 1 usage fault,
// 2 failure (a message naming the file and, where there is one, the record
// manager status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "recman/engine.h"

namespace recutil {

constexpr int kUsageFault = 1;
constexpr int kFailure = 2;

// Makes FILE, which must not exist, from the description file `descPath`.
int createCommand(const std::string& file, const std::string& descPath);
// Inserts every record of the sequential file `seqPath` ("-": standard
// input) in one transaction: all of them or, on the first fault, none.
int loadCommand(const std::string& file, const std::string& seqPath);
// Told of each record a save has written; programs the tests build use it
// to stop a save part way.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  virtual void recordWritten(unsigned long count) = 0;
};

// Writes every record to `seqPath` ("-": standard output), in the order of
// key number `key`, or in insertion order for a negative key. The records
// go to a temporary beside `seqPath` that takes its place once all are
// written, so that a failed or killed save leaves an old file whole.
int saveCommand(const std::string& file, const std::string& seqPath, int key,
                SaveObserver* observer = nullptr);
int statCommand(const std::string& file);
int checkCommand(const std::string& file);
// Copies FILE to COPY, which must not exist, consistent while others use FILE.
int backupCommand(const std::string& file, const std::string& copyPath);
// Writes FILE's definition to standard output as a description for create.
int describeCommand(const std::string& file);
// Rewrites FILE with its records in the order of key `key`, without free
// space (recman/compact.h), and says how many bytes that gave back.
int compactCommand(const std::string& file, int key);

// No command writes over a database file, ours (and its journals) or the
// DOS record manager's: for such an output `path`, the one line that says
// so and kFailure; 0 otherwise.
int refuseDatabaseOutput(const std::string& path);

// The one-line failure messages ("recutil: FILE: WHAT[: status N (name)]");
// both return kFailure.
int fail(const std::string& file, const std::string& what);
int failStatus(const std::string& file, const std::string& what, recman::Status s);
// Writes one record in the sequential format; false when the write fails.
bool writeRecord(FILE* out, const uint8_t* data, size_t length);

}  // namespace recutil
